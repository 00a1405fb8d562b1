import { useEffect, useRef, useState } from "react";
import { getCachedAttachment, putCachedAttachment } from "../../../lib/attachments/attachmentCache";
import { downloadAndDecryptAttachment } from "../../../lib/attachments/attachments";
import { failureMessage } from "../../../lib/messages/failureText";
import type { AttachmentHandle } from "../../../lib/messages/payload";
import { supabaseClient } from "../../../lib/backend/supabaseClient";

// Every view gets its attachment the same way: from the media cache when it holds it, else
// downloaded and decrypted, then written to the cache without waiting for the write.

/** The decrypted attachment; a view shows failures through attachmentErrorText. */
export async function loadAttachment(handle: AttachmentHandle): Promise<Blob> {
  const cached = await getCachedAttachment(handle);
  if (cached) return cached.type === handle.mimeType ? cached : cached.slice(0, cached.size, handle.mimeType);
  const blob = await downloadAndDecryptAttachment({ client: supabaseClient, handle });
  void putCachedAttachment(handle, blob);
  return blob;
}

/** The failure's own message, or null for the views' generic text. */
export const attachmentErrorText = (err: unknown): string | null => failureMessage(err) || null;

export type AttachmentLoad =
  { state: "loading" } | { state: "ready"; blob: Blob } | { state: "failed"; message: string | null };

/**
 * Loads when first shown and again when the handle's object or key changes; a result that arrives
 * after the view went away or moved to another handle is dropped.
 */
export function useAttachment(handle: AttachmentHandle): AttachmentLoad {
  const [load, setLoad] = useState<AttachmentLoad>({ state: "loading" });
  const latest = useRef(handle);
  latest.current = handle;
  const { id, storagePath, keyB64, nonceB64 } = handle;
  useEffect(() => {
    let alive = true;
    setLoad({ state: "loading" });
    loadAttachment(latest.current).then(
      (blob) => alive && setLoad({ state: "ready", blob }),
      (err: unknown) => alive && setLoad({ state: "failed", message: attachmentErrorText(err) }),
    );
    return () => {
      alive = false;
    };
    // Only the object and its key decide what is loaded.
  }, [id, storagePath, keyB64, nonceB64]);
  return load;
}
