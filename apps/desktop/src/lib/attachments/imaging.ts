// Decoding, scaling and encoding of images with bitmaps and off-screen canvases. Runs in the
// image worker, or on the page where the worker is missing; the platform's interfaces are
// passed in, so the rules can be checked without them.

export interface ImagingPlatform {
  createImageBitmap(blob: Blob): Promise<{ width: number; height: number; close(): void }>;
  newCanvas(
    width: number,
    height: number,
  ): {
    getContext(
      kind: "2d",
    ): { drawImage(image: unknown, x: number, y: number, w: number, h: number): void } | null;
    convertToBlob(options: { type: string; quality: number }): Promise<Blob>;
  } | null;
}

export interface ScaleRequest {
  blob: Blob;
  /** Longest side of the result. */
  maxSide: number;
  /** Images whose longest side is at most this are not encoded at all (null). */
  skipWithin: number;
  type: string;
  quality: number;
}

export interface ScaledImage {
  blob: Blob;
  width: number;
  height: number;
}

/** The size after fitting the longest side into maxSide (never enlarged, never below 1 px). */
export function fitWithin(width: number, height: number, maxSide: number): { width: number; height: number } {
  const longest = Math.max(width, height);
  const s = longest > maxSide ? maxSide / longest : 1;
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) };
}

/** Decodes, scales and encodes; null when the image is small enough or no canvas can draw it. */
export async function scaleImage(
  platform: ImagingPlatform,
  request: ScaleRequest,
): Promise<ScaledImage | null> {
  const bitmap = await platform.createImageBitmap(request.blob);
  try {
    if (Math.max(bitmap.width, bitmap.height) <= request.skipWithin) return null;
    const size = fitWithin(bitmap.width, bitmap.height, request.maxSide);
    const canvas = platform.newCanvas(size.width, size.height);
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return null;
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    const blob = await canvas.convertToBlob({ type: request.type, quality: request.quality });
    return { blob, ...size };
  } finally {
    bitmap.close();
  }
}

/** The platform of this thread, or null where bitmaps or off-screen canvases are missing. */
export function hostImaging(): ImagingPlatform | null {
  if (typeof createImageBitmap !== "function" || typeof OffscreenCanvas !== "function") return null;
  return {
    createImageBitmap: (blob) => createImageBitmap(blob),
    newCanvas: (width, height) =>
      new OffscreenCanvas(width, height) as unknown as ReturnType<ImagingPlatform["newCanvas"]>,
  };
}
