import { Spinner } from "../../ui/Spinner";

/** Where a view's attachment will show while it is fetched and opened; the size is the view's. */
export function AttachmentPlaceholder({ className }: { className: string }) {
  return (
    <div className={`flex max-w-full items-center justify-center rounded-lg bg-black/10 ${className}`}>
      <Spinner className="h-5 w-5" />
    </div>
  );
}
