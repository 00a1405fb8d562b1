import { hostImaging, scaleImage, type ScaleRequest, type ScaledImage } from "./imaging";
import { createWorkerRpc } from "../system/workerRpc";

// Large photos are re-encoded as WebP (at most 2048 px on the longest side) before they are
// encrypted and uploaded, and kept only when smaller. Small files and animated formats pass
// untouched. A canvas that answers with another type than WebP (engines without a WebP encoder
// silently give PNG) counts as no WebP: the original is sent.

export const compressMaxSide = 2048;
export const compressQuality = 0.85;
export const compressMinBytes = 524_288;
export const thumbnailMaxSide = 640;
export const thumbnailQuality = 0.8;

const animatedOrWebp = new Set(["image/gif", "image/apng", "image/webp"]);

/** Whether a file of this type and size is worth re-encoding. */
export function shouldCompress(file: Pick<File, "type" | "size">): boolean {
  return file.type.startsWith("image/") && !animatedOrWebp.has(file.type) && file.size >= compressMinBytes;
}

/** Whether a display thumbnail can be made for a type (animated and WebP images are shown as they are). */
export const canThumbnail = (type: string) => !animatedOrWebp.has(type);

/** photo.jpeg → photo.webp; a name without a dot after its first character keeps it whole. */
export function webpFileName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)}.webp` : `${name}.webp`;
}

/** An encoded result is usable only when it really is WebP. */
export const isWebp = (blob: Blob | null | undefined): blob is Blob => blob?.type === "image/webp";

const scale = createWorkerRpc<ScaleRequest, ScaledImage | null>({
  name: "image",
  spawn: () =>
    typeof Worker === "function" && typeof OffscreenCanvas === "function"
      ? new Worker(new URL("../../workers/imageWorker.ts", import.meta.url), { type: "module" })
      : null,
  inline: async (request) => {
    const platform = hostImaging();
    return platform ? scaleImage(platform, request) : null;
  },
});

const imagingAvailable = () =>
  typeof createImageBitmap === "function" && typeof OffscreenCanvas === "function";

/** The file to send: the input, or a smaller WebP of it. Never fails. */
export async function compressImage(file: File, scaler: typeof scale = scale): Promise<File> {
  if (!shouldCompress(file) || !imagingAvailable()) return file;
  try {
    const result = await scaler({
      blob: file,
      maxSide: compressMaxSide,
      skipWithin: 0,
      type: "image/webp",
      quality: compressQuality,
    });
    if (!result || !isWebp(result.blob) || result.blob.size >= file.size) return file;
    return new File([result.blob], webpFileName(file.name), {
      type: "image/webp",
      lastModified: file.lastModified,
    });
  } catch (err) {
    console.warn("compressImage failed — keeping original", err);
    return file;
  }
}

/** Every file after compressImage, in parallel, in input order. */
export function compressImages(files: readonly File[]): Promise<File[]> {
  return Promise.all(files.map((f) => compressImage(f)));
}

/** A WebP display thumbnail of a large image, or null (then the full image is shown). */
export async function makeThumbnail(blob: Blob, scaler: typeof scale = scale): Promise<Blob | null> {
  if (!canThumbnail(blob.type) || !imagingAvailable()) return null;
  try {
    const result = await scaler({
      blob,
      maxSide: thumbnailMaxSide,
      skipWithin: thumbnailMaxSide,
      type: "image/webp",
      quality: thumbnailQuality,
    });
    return result && isWebp(result.blob) ? result.blob : null;
  } catch {
    return null;
  }
}
