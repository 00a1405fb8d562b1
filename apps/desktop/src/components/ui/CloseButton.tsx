import { IconX } from "./icons";

/** The square "×" that closes a dialog or panel; the label is what a screen reader says. */
export function CloseButton({ label, onClose }: { label: string; onClose: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClose}
      className="flex h-8 w-8 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg"
    >
      <IconX className="h-4 w-4" />
    </button>
  );
}
