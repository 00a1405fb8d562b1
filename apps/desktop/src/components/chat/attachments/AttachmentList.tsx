import { isViewableImage } from "../../../lib/attachments/media";
import type { AttachmentHandle } from "../../../lib/messages/payload";
import { AttachmentFile } from "./AttachmentFile";
import { AttachmentImage } from "./AttachmentImage";
import { AttachmentPdf } from "./AttachmentPdf";
import { AttachmentVideo } from "./AttachmentVideo";
import { VoiceNotePlayer } from "./VoiceNotePlayer";

// Handles come from a peer's payload: anything without the fields a view needs is left out.
const usable = (h: AttachmentHandle | null | undefined): h is AttachmentHandle =>
  !!h &&
  typeof h.id === "string" &&
  typeof h.storagePath === "string" &&
  typeof h.mimeType === "string" &&
  typeof h.keyB64 === "string" &&
  typeof h.nonceB64 === "string" &&
  typeof h.sizeBytes === "number";

/** The view a bubble shows for one attachment, chosen by its type. */
export function AttachmentView({ handle }: { handle: AttachmentHandle }) {
  const type = handle.mimeType;
  if (isViewableImage(type)) return <AttachmentImage handle={handle} />;
  if (type.startsWith("audio/")) return <VoiceNotePlayer handle={handle} />;
  if (type.startsWith("video/")) return <AttachmentVideo handle={handle} />;
  if (type === "application/pdf") return <AttachmentPdf handle={handle} />;
  return <AttachmentFile handle={handle} />;
}

export function AttachmentList({ attachments }: { attachments: readonly AttachmentHandle[] }) {
  const shown = attachments.filter(usable);
  if (shown.length === 0) return null;
  return (
    <div className="mt-1 flex flex-col gap-1.5" data-attachments="">
      {shown.map((handle) => (
        <div key={handle.id} data-attachment-id={handle.id} data-attachment-type={handle.mimeType}>
          <AttachmentView handle={handle} />
        </div>
      ))}
    </div>
  );
}
