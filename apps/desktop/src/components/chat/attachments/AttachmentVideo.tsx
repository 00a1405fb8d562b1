import type { AttachmentHandle } from "../../../lib/messages/payload";
import { AttachmentError } from "./AttachmentError";
import { AttachmentPlaceholder } from "./AttachmentPlaceholder";
import { useAttachment } from "./loadAttachment";
import { useObjectUrl } from "./useObjectUrl";

export function AttachmentVideo({ handle }: { handle: AttachmentHandle }) {
  const load = useAttachment(handle);
  const url = useObjectUrl(load.state === "ready" ? load.blob : null);
  if (load.state === "failed") return <AttachmentError message={load.message} />;
  if (!url) {
    return <AttachmentPlaceholder className="h-32 w-80" />;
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
