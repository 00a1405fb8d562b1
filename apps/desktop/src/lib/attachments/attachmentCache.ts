// Decrypted attachments kept in the origin-private file system for seven days, one file per
// attachment, so that scrolling does not download and decrypt again. Without the file system, or
// when its folder cannot be opened, there is no cache and every view downloads.

export const attachmentCacheMaxAgeMs = 604_800_000;
export const attachmentCacheFolder = "attachments";

/** The cache file of an attachment id: unsafe characters become "_". */
export const attachmentCacheFileName = (id: string) => `${id.replace(/[^A-Za-z0-9_.-]/g, "_")}.bin`;

type Directory = FileSystemDirectoryHandle;

let opening: Promise<Directory | null> | null = null;

/** The cache folder, opened once per page life; null when there is none. */
export function openAttachmentCache(): Promise<Directory | null> {
  opening ??= (async () => {
    const storage = typeof navigator === "undefined" ? undefined : navigator.storage;
    if (!storage || typeof storage.getDirectory !== "function") return null;
    try {
      const root = await storage.getDirectory();
      return await root.getDirectoryHandle(attachmentCacheFolder, { create: true });
    } catch (err) {
      console.warn("opfs attachment cache init failed", err);
      return null;
    }
  })();
  return opening;
}

/** For tests: forget the opened folder. */
export function resetAttachmentCache(): void {
  opening = null;
}

/** The cached file, or null when missing, unreadable or older than seven days (then removed). */
export async function getCachedAttachment(id: string, now: () => number = Date.now): Promise<File | null> {
  const dir = await openAttachmentCache();
  if (!dir) return null;
  const name = attachmentCacheFileName(id);
  try {
    const file = await (await dir.getFileHandle(name)).getFile();
    if (now() - file.lastModified > attachmentCacheMaxAgeMs) {
      await dir.removeEntry(name).catch(() => undefined);
      return null;
    }
    return file;
  } catch {
    return null;
  }
}

/** Writes an attachment's decrypted bytes; failures are only logged. */
export async function putCachedAttachment(id: string, blob: Blob): Promise<void> {
  const dir = await openAttachmentCache();
  if (!dir) return;
  try {
    const handle = await dir.getFileHandle(attachmentCacheFileName(id), { create: true });
    const writable = await handle.createWritable();
    await writable.write(blob);
    await writable.close();
  } catch (err) {
    console.warn("putCachedAttachment failed", err);
  }
}
