import { useCallback, useMemo, useRef, useState } from "react";
import { attachmentMaxBytes, attachmentsPerMessage } from "../../../lib/attachments/attachments";
import { compressImages } from "../../../lib/attachments/imageCompression";

// The files chosen for the next message. Picked, pasted and dropped files are compressed first
// (large photos shrink before the size check), files above the limit are skipped with an error,
// and only the first four are kept.

/** The list after adding: files above the limit skipped, the first four kept. */
export function acceptFiles(current: readonly File[], incoming: readonly File[]): File[] {
  const fitting = incoming.filter((f) => f.size <= attachmentMaxBytes);
  return [...current, ...fitting].slice(0, attachmentsPerMessage);
}

export interface AttachmentDraft {
  files: readonly File[];
  /** Files being compressed before they join the list. */
  preparing: boolean;
  add: (files: readonly File[]) => Promise<void>;
  /** Puts back the files of a message that could not be sent, before any chosen since. */
  restore: (files: readonly File[]) => void;
  remove: (index: number) => void;
  clear: () => void;
}

export function useAttachmentDraft(onTooLarge: () => void): AttachmentDraft {
  const [files, setFiles] = useState<readonly File[]>([]);
  const [preparing, setPreparing] = useState(0);
  const tooLargeRef = useRef(onTooLarge);
  tooLargeRef.current = onTooLarge;
  // A clear while files are compressed must not let them in afterwards.
  const generation = useRef(0);

  const add = useCallback(async (incoming: readonly File[]) => {
    if (incoming.length === 0) return;
    const started = generation.current;
    setPreparing((n) => n + 1);
    try {
      const compressed = await compressImages(incoming);
      if (generation.current !== started) return;
      setFiles((current) => acceptFiles(current, compressed));
      if (compressed.some((f) => f.size > attachmentMaxBytes)) tooLargeRef.current();
    } finally {
      setPreparing((n) => n - 1);
    }
  }, []);
  const restore = useCallback((back: readonly File[]) => {
    if (back.length > 0) setFiles((current) => acceptFiles(back, current));
  }, []);
  const remove = useCallback((index: number) => {
    setFiles((current) => current.filter((_, i) => i !== index));
  }, []);
  const clear = useCallback(() => {
    generation.current += 1;
    // An empty draft stays the same value: its owner does not render again for nothing.
    setFiles((current) => (current.length === 0 ? current : []));
  }, []);

  return useMemo(
    () => ({ files, preparing: preparing > 0, add, restore, remove, clear }),
    [files, preparing, add, restore, remove, clear],
  );
}
