import type { AttachmentHandle } from "../messages/payload";

// Where an attachment's object lies: "<conversation id>/<attachment id>.bin" in the bucket. The
// path travels in the sender's payload, so a receiver fetches only paths of exactly this form:
// anything else (another folder, "..", a second slash) could send the reader's own token to
// another object or another route of the backend.

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export const attachmentStoragePath = (conversationId: string, id: string) => `${conversationId}/${id}.bin`;

/** Whether a handle's path is of the attachment form, inside the given conversation's folder when one is given. */
export function isAttachmentPath(
  handle: Pick<AttachmentHandle, "id" | "storagePath">,
  conversationId?: string,
): boolean {
  const folder = handle.storagePath.slice(0, handle.storagePath.indexOf("/"));
  return (
    uuidPattern.test(handle.id) &&
    uuidPattern.test(folder) &&
    handle.storagePath === attachmentStoragePath(folder, handle.id) &&
    (conversationId === undefined || folder === conversationId)
  );
}

export const attachmentPathRefused = "attachment path refused";
