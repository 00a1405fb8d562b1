import type { SupabaseClient } from "@supabase/supabase-js";
import { openFile, sealFile } from "./attachmentCrypto";
import { getCryptoBackend, zeroBytes } from "../crypto/backend";
import { base64ToBytes, bytesToBase64 } from "../crypto/encoding";
import type { AttachmentHandle } from "../messages/payload";
import { toPgHex } from "../backend/pgBytes";
import { attachmentMaxBytes } from "../messages/payloadLimits";
import { attachmentPathRefused, attachmentStoragePath, isAttachmentPath } from "./attachmentPath";

// Files of a message, each sealed under a key of its own and stored as an opaque object in the
// chat-attachments bucket. Key and nonce travel only inside the encrypted message payload; the
// backend's row of the file records its path, nonce and type, never the key.

export { attachmentMaxBytes, attachmentsPerMessage } from "../messages/payloadLimits";
export const attachmentBucket = "chat-attachments";
export const attachmentTooLarge = "attachment exceeds max size (10 MB)";
export const noRandomUuid = "crypto.randomUUID unavailable";
export const emptyDownload = "empty download";
export const defaultMimeType = "application/octet-stream";

/** Refuses a file above the limit before anything of it is uploaded. */
export function checkAttachmentSize(file: Pick<File, "size">): void {
  if (file.size > attachmentMaxBytes) throw new Error(attachmentTooLarge);
}

export interface EncryptAndUploadOptions {
  client: SupabaseClient;
  conversationId: string;
  file: Blob;
  mimeType: string;
  sizeBytes: number;
  width?: number;
  height?: number;
}

export interface UploadedAttachment {
  handle: AttachmentHandle;
  key: Uint8Array;
  nonce: Uint8Array;
}

export async function encryptAndUploadAttachment(
  options: EncryptAndUploadOptions,
): Promise<UploadedAttachment> {
  checkAttachmentSize(options.file);
  const bytes = new Uint8Array(await options.file.arrayBuffer());
  const backend = getCryptoBackend();
  const key = backend.randomBytes(backend.secretboxKeyLength);
  const nonce = backend.randomBytes(backend.secretboxNonceLength);
  const sealed = await sealFile(bytes, key, nonce);
  if (typeof crypto === "undefined" || typeof crypto.randomUUID !== "function") throw new Error(noRandomUuid);
  const id = crypto.randomUUID();
  const storagePath = attachmentStoragePath(options.conversationId, id);
  const { error } = await options.client.storage
    .from(attachmentBucket)
    .upload(storagePath, new Blob([sealed as BlobPart], { type: defaultMimeType }), {
      contentType: defaultMimeType,
      upsert: false,
    });
  if (error) throw error;
  const handle: AttachmentHandle = {
    id,
    storagePath,
    mimeType: options.mimeType || defaultMimeType,
    sizeBytes: options.sizeBytes,
    ...(options.width !== undefined ? { width: options.width } : {}),
    ...(options.height !== undefined ? { height: options.height } : {}),
    keyB64: bytesToBase64(key),
    nonceB64: bytesToBase64(nonce),
  };
  return { handle, key, nonce };
}

/** Records an uploaded file for its message; the key is never written. */
export async function insertAttachmentRow(
  client: SupabaseClient,
  messageId: string,
  handle: AttachmentHandle,
  nonceHex: string,
): Promise<void> {
  const row: Record<string, unknown> = {
    id: handle.id,
    message_id: messageId,
    storage_path: handle.storagePath,
    nonce: nonceHex,
    mime_type: handle.mimeType,
    size_bytes: handle.sizeBytes,
  };
  if (handle.width !== undefined) row.width = handle.width;
  if (handle.height !== undefined) row.height = handle.height;
  const { error } = await client.from("message_attachments").insert(row);
  if (error) throw error;
}

/**
 * The decrypted file of a handle. Only a path of the attachment form is fetched (in the given
 * conversation's folder, when one is given); any other is refused before a request is made.
 */
export async function downloadAndDecryptAttachment({
  client,
  handle,
  conversationId,
}: {
  client: SupabaseClient;
  handle: AttachmentHandle;
  conversationId?: string;
}): Promise<Blob> {
  if (!isAttachmentPath(handle, conversationId)) throw new Error(attachmentPathRefused);
  const { data, error } = await client.storage.from(attachmentBucket).download(handle.storagePath);
  if (error) throw error;
  if (!data) throw new Error(emptyDownload);
  const sealed = new Uint8Array(await data.arrayBuffer());
  const key = base64ToBytes(handle.keyB64);
  const nonce = base64ToBytes(handle.nonceB64);
  try {
    const plain = await openFile(sealed, key, nonce);
    return new Blob([plain as BlobPart], { type: handle.mimeType });
  } finally {
    zeroBytes(key);
    zeroBytes(nonce);
  }
}

/** The natural size of an image, or {} for anything else and for pictures that do not decode. */
export async function readImageSize(file: Blob): Promise<{ width?: number; height?: number }> {
  if (!file.type.startsWith("image/")) return {};
  if (typeof createImageBitmap === "function") {
    try {
      const bitmap = await createImageBitmap(file);
      const size = { width: bitmap.width, height: bitmap.height };
      bitmap.close();
      return size.width > 0 && size.height > 0 ? size : {};
    } catch {
      return {};
    }
  }
  return {};
}

export interface PreparedUpload {
  handle: AttachmentHandle;
  /** The nonce as a Postgres hex literal, for the file's row. */
  nonceHex: string;
}

/** How far the files of one message are: whole files done and their plaintext bytes. */
export interface UploadProgress {
  done: number;
  total: number;
  sentBytes: number;
  totalBytes: number;
}

export interface FileToSend {
  blob: Blob;
  mimeType: string;
  sizeBytes: number;
  width?: number;
  height?: number;
}

/** A picked file as it is sent: its type (or the generic one), size and, for images, dimensions. */
export async function describeFile(file: File): Promise<FileToSend> {
  checkAttachmentSize(file);
  return {
    blob: file,
    mimeType: file.type || defaultMimeType,
    sizeBytes: file.size,
    ...(await readImageSize(file)),
  };
}

/**
 * Uploads the files of one message in order. A file above the limit ends the whole send before it
 * is uploaded; files uploaded before it stay in the bucket.
 */
export async function uploadFiles(
  client: SupabaseClient,
  conversationId: string,
  files: readonly FileToSend[],
  onProgress?: (progress: UploadProgress) => void,
): Promise<PreparedUpload[]> {
  const uploads: PreparedUpload[] = [];
  const totalBytes = files.reduce((sum, f) => sum + f.sizeBytes, 0);
  let sentBytes = 0;
  const report = () => onProgress?.({ done: uploads.length, total: files.length, sentBytes, totalBytes });
  report();
  for (const f of files) {
    checkAttachmentSize({ size: f.sizeBytes });
    const { handle, key, nonce } = await encryptAndUploadAttachment({
      client,
      conversationId,
      file: f.blob,
      mimeType: f.mimeType,
      sizeBytes: f.sizeBytes,
      width: f.width,
      height: f.height,
    });
    uploads.push({ handle, nonceHex: toPgHex(nonce) });
    zeroBytes(key);
    sentBytes += f.sizeBytes;
    report();
  }
  return uploads;
}

/** The rows of a sent message's files, in order. */
export async function recordFiles(
  client: SupabaseClient,
  messageId: string,
  uploads: readonly PreparedUpload[],
) {
  for (const u of uploads) await insertAttachmentRow(client, messageId, u.handle, u.nonceHex);
}
