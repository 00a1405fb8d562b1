import type { Message } from "../messages/message";
import { parseMessagePayload, type AttachmentHandle } from "../messages/payload";
import { isAttachmentPath } from "./attachmentPath";

// What the attachment views and the media drawer know about files: kinds, names, sizes, the
// media index of the loaded history and the voice-note waveform.

export type MediaBucket = "media" | "audio" | "files";

export interface MediaIndexItem {
  messageId: string;
  senderId: string;
  createdAt: string;
  handle: AttachmentHandle;
  bucket: MediaBucket;
}

export interface MediaIndex {
  all: MediaIndexItem[];
  media: MediaIndexItem[];
  audio: MediaIndexItem[];
  files: MediaIndexItem[];
}

// Pictures the image view shows. Others of "image/" (SVG above all, which can hold scripts) are
// files: saved, never opened by the page.
const viewableImageTypes: ReadonlySet<string> = new Set([
  "image/png",
  "image/jpeg",
  "image/gif",
  "image/webp",
  "image/avif",
  "image/bmp",
]);

export const isViewableImage = (mimeType: string) => viewableImageTypes.has(mimeType);

export function mediaBucket(mimeType: string): MediaBucket {
  if (isViewableImage(mimeType) || mimeType.startsWith("video/")) return "media";
  if (mimeType.startsWith("audio/")) return "audio";
  return "files";
}

export const emptyMediaIndex: MediaIndex = { all: [], media: [], audio: [], files: [] };

/** The attachments of the loaded messages, newest first, by bucket. */
export function buildMediaIndex(messages: readonly Message[]): MediaIndex {
  const all: MediaIndexItem[] = [];
  for (const m of messages) {
    if (m.deletedAt || !m.plaintext) continue;
    const payload = parseMessagePayload(m.plaintext);
    if (payload.kind !== "text") continue;
    for (const handle of payload.attachments) {
      if (!isAttachmentPath(handle, m.conversationId)) continue;
      all.push({
        messageId: m.id,
        senderId: m.senderId,
        createdAt: m.createdAt,
        handle,
        bucket: mediaBucket(handle.mimeType),
      });
    }
  }
  all.sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt));
  return {
    all,
    media: all.filter((i) => i.bucket === "media"),
    audio: all.filter((i) => i.bucket === "audio"),
    files: all.filter((i) => i.bucket === "files"),
  };
}

// The only extensions a saved file gets: kinds that nothing opens as a page or a program. The
// type is the sender's to declare, so any other (HTML, scripts, XML that a browser renders as a
// page) is saved without one.
const extensions: Readonly<Record<string, string>> = {
  "application/zip": "zip",
  "application/x-zip-compressed": "zip",
  "application/x-7z-compressed": "7z",
  "application/x-tar": "tar",
  "application/gzip": "gz",
  "application/json": "json",
  "text/plain": "txt",
  "text/markdown": "md",
  "text/csv": "csv",
  "application/msword": "doc",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "docx",
  "application/vnd.ms-excel": "xls",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "xlsx",
  "application/vnd.ms-powerpoint": "ppt",
  "application/vnd.openxmlformats-officedocument.presentationml.presentation": "pptx",
};

export function extensionForMime(mimeType: string): string | null {
  return Object.prototype.hasOwnProperty.call(extensions, mimeType) ? (extensions[mimeType] ?? null) : null;
}

/** "attachment-" and the id's first 8 characters, with the type's extension when it has one. */
export function attachmentDownloadName(handle: Pick<AttachmentHandle, "id" | "mimeType">): string {
  const ext = extensionForMime(handle.mimeType);
  return `attachment-${handle.id.slice(0, 8).replace(/[^A-Za-z0-9-]/g, "_")}${ext ? `.${ext}` : ""}`;
}

/**
 * The type a file is saved with under a name: the type of its extension from the list, else the
 * generic one. Browsers add an extension of their own for the blob's type to a name without one,
 * so a peer's declared type must not reach the download.
 */
export function savedFileType(name: string): string {
  const dot = name.lastIndexOf(".");
  const ext = dot < 0 ? "" : name.slice(dot + 1);
  const found = Object.entries(extensions).find(([, e]) => e === ext);
  return found ? found[0] : "application/octet-stream";
}

export type FileTypeLabel =
  | { kind: "extension"; extension: string }
  | { kind: "text" }
  | { kind: "mime"; mimeType: string }
  | { kind: "unknown" };

/** What kind of file a type names; the views turn it into a localised label. */
export function fileTypeLabel(mimeType: string): FileTypeLabel {
  const ext = extensionForMime(mimeType);
  if (ext) return { kind: "extension", extension: ext.toUpperCase() };
  if (mimeType.startsWith("text/")) return { kind: "text" };
  return mimeType ? { kind: "mime", mimeType } : { kind: "unknown" };
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export const waveformBarCount = 48;
export const waveformMinBarPx = 2;
export const waveformMaxBarPx = 22;

/** 48 peaks of the samples, scaled to the largest (never divided by less than 0.001). */
export function waveformPeaks(samples: Float32Array, bars = waveformBarCount): number[] {
  const block = Math.max(1, Math.floor(samples.length / bars));
  const peaks: number[] = [];
  for (let i = 0; i < bars; i++) {
    let peak = 0;
    const end = Math.min(samples.length, i * block + block);
    for (let s = i * block; s < end; s++) {
      const v = Math.abs(samples[s] as number);
      if (v > peak) peak = v;
    }
    peaks.push(peak);
  }
  const top = Math.max(0.001, ...peaks);
  return peaks.map((p) => p / top);
}

export const flatWaveform: readonly number[] = Array.from({ length: waveformBarCount }, () => 0.5);

export const waveformBarHeight = (value: number) =>
  Math.max(waveformMinBarPx, Math.round(value * waveformMaxBarPx));

/** Whether bar i counts as played at a progress of 0..1. */
export const barPlayed = (i: number, progress: number, bars = waveformBarCount) =>
  (i + 0.5) / bars <= progress;

/** m:ss; a negative or non-finite time reads 0:00. */
export function formatClock(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** Where a click at a fraction of the waveform's width seeks to; null while the length is unknown. */
export function seekTarget(fraction: number, duration: number): number | null {
  if (!(duration > 0)) return null;
  return Math.min(1, Math.max(0, fraction)) * duration;
}
