import type { AttachmentHandle } from "../../../lib/messages/payload";
import { Spinner } from "../../ui/Spinner";
import { AttachmentError } from "./AttachmentError";
import { useAttachment } from "./loadAttachment";
import { useObjectUrl } from "./useObjectUrl";

export function AttachmentVideo({ handle }: { handle: AttachmentHandle }) {
  const load = useAttachment(handle);
  const url = useObjectUrl(load.state === "ready" ? load.blob : null);
  if (load.state === "failed") return <AttachmentError message={load.message} />;
  if (!url) {
    return (
      <div className="flex h-32 w-80 max-w-full items-center justify-center rounded-lg bg-black/10">
        <Spinner className="h-5 w-5" />
      </div>
    );
  }
  return (
    <video
      src={url}
      controls
      preload="metadata"
      className="max-h-80 max-w-full rounded-lg bg-black sm:max-w-[420px]"
    />
  );
}
