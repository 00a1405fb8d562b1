import { sha256 } from "../crypto/backend";
import { bytesToHex, utf8Encode } from "../crypto/encoding";
import type { AttachmentHandle } from "../messages/payload";

// Decrypted attachments kept in the origin-private file system for seven days, one file per
// attachment, so that scrolling does not download and decrypt again. Without the file system, or
// when its folder cannot be opened, there is no cache and every view downloads.

export const attachmentCacheFolder = "attachments";
export const attachmentCacheMaxAgeMs = 604_800_000;

/** What names an attachment's cache entry: its object and the key and nonce that open it. */
export type CacheKey = Pick<AttachmentHandle, "storagePath" | "keyB64" | "nonceB64">;

/**
 * The cache file of an attachment: a digest of its object's path, key and nonce. The id a message
 * gives is the sender's to choose, so a peer could name another's file with it; an entry found
 * under this name was decrypted from this very object with this very key.
 */
export const attachmentCacheFileName = (handle: CacheKey) =>
  `${bytesToHex(sha256(utf8Encode(`attachment\n${handle.storagePath}\n${handle.keyB64}\n${handle.nonceB64}`)))}.bin`;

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
export async function getCachedAttachment(
  handle: CacheKey,
  now: () => number = Date.now,
): Promise<File | null> {
  const dir = await openAttachmentCache();
  if (!dir) return null;
  const name = attachmentCacheFileName(handle);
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
export async function putCachedAttachment(handle: CacheKey, blob: Blob): Promise<void> {
  const dir = await openAttachmentCache();
  if (!dir) return;
  try {
    const file = await dir.getFileHandle(attachmentCacheFileName(handle), { create: true });
    const writable = await file.createWritable();
    await writable.write(blob);
    await writable.close();
  } catch (err) {
    console.warn("putCachedAttachment failed", err);
  }
}
