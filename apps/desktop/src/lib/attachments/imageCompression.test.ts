import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  compressImage,
  compressMinBytes,
  makeThumbnail,
  shouldCompress,
  webpFileName,
} from "./imageCompression";
import { fitWithin, scaleImage, type ImagingPlatform, type ScaleRequest } from "./imaging";

// A platform whose canvas records what it drew and answers with a blob of the given type and size.
function fakePlatform(
  width: number,
  height: number,
  answer: { type: string; size: number } | null = { type: "image/webp", size: 100 },
) {
  const drawn: { width: number; height: number }[] = [];
  const closed: boolean[] = [];
  const platform: ImagingPlatform = {
    createImageBitmap: async () => ({ width, height, close: () => closed.push(true) }),
    newCanvas: (w, h) =>
      answer === null
        ? { getContext: () => null, convertToBlob: async () => new Blob() }
        : {
            getContext: () => ({ drawImage: () => drawn.push({ width: w, height: h }) }),
            convertToBlob: async ({ type }) =>
              new Blob([new Uint8Array(answer.size)], { type: answer.type || type }),
          },
  };
  return { platform, drawn, closed };
}

const file = (name: string, type: string, size: number) =>
  new File([new Uint8Array(size)], name, { type, lastModified: 1234 });

describe("what is re-encoded", () => {
  it.each([
    ["a JPEG below 512 KiB", "image/jpeg", compressMinBytes - 1, false],
    ["a JPEG of 512 KiB", "image/jpeg", compressMinBytes, true],
    ["a PNG of 600 KiB", "image/png", 600 * 1024, true],
    ["a GIF", "image/gif", 5_000_000, false],
    ["an animated PNG", "image/apng", 5_000_000, false],
    ["a WebP", "image/webp", 5_000_000, false],
    ["a PDF", "application/pdf", 5_000_000, false],
  ])("%s: %s", (_, type, size, expected) => {
    expect(shouldCompress({ type, size })).toBe(expected);
  });

  it.each([
    ["photo.jpeg", "photo.webp"],
    ["IMG.1.JPG", "IMG.1.webp"],
    ["scan", "scan.webp"],
    [".png", ".png.webp"],
  ])("%s becomes %s", (name, webp) => {
    expect(webpFileName(name)).toBe(webp);
  });
});

describe("scaling", () => {
  it.each([
    [4000, 3000, 2048, [2048, 1536]],
    [1000, 800, 2048, [1000, 800]],
    [1280, 720, 640, [640, 360]],
    [3000, 1, 640, [640, 1]],
    [720, 1280, 640, [360, 640]],
  ])("%i × %i within %i is %j", (w, h, max, size) => {
    const fitted = fitWithin(w, h, max);
    expect([fitted.width, fitted.height]).toEqual(size);
  });

  const request = (over: Partial<ScaleRequest> = {}): ScaleRequest => ({
    blob: new Blob(),
    maxSide: 640,
    skipWithin: 640,
    type: "image/webp",
    quality: 0.8,
    ...over,
  });

  it("draws at the fitted size and releases the bitmap", async () => {
    const { platform, drawn, closed } = fakePlatform(1280, 720);
    const result = await scaleImage(platform, request());
    expect(drawn).toEqual([{ width: 640, height: 360 }]);
    expect(result).toMatchObject({ width: 640, height: 360 });
    expect(closed).toEqual([true]);
  });

  it.each([
    ["an image within the limit", fakePlatform(640, 480)],
    ["a canvas without a 2D context", fakePlatform(1280, 720, null)],
  ])("gives nothing for %s, and still releases the bitmap", async (_, fake) => {
    expect(await scaleImage(fake.platform, request())).toBeNull();
    expect(fake.closed).toEqual([true]);
  });
});

describe("compressing and thumbnails", () => {
  beforeEach(() => {
    vi.stubGlobal("createImageBitmap", () => undefined);
    vi.stubGlobal("OffscreenCanvas", class {});
  });
  afterEach(() => vi.unstubAllGlobals());

  const through = (platform: ImagingPlatform) => (r: ScaleRequest) => scaleImage(platform, r);

  it("replaces a large photo by a smaller WebP with its name and time", async () => {
    const input = file("holiday.jpg", "image/jpeg", 2_000_000);
    const out = await compressImage(
      input,
      through(fakePlatform(4000, 3000, { type: "image/webp", size: 300_000 }).platform),
    );
    expect([out.name, out.type, out.size, out.lastModified]).toEqual([
      "holiday.webp",
      "image/webp",
      300_000,
      1234,
    ]);
  });

  it.each([
    ["the WebP is not smaller", { type: "image/webp", size: 2_000_000 }],
    ["the engine gave PNG instead of WebP", { type: "image/png", size: 1000 }],
  ])("keeps the original when %s", async (_, answer) => {
    const input = file("holiday.jpg", "image/jpeg", 2_000_000);
    expect(await compressImage(input, through(fakePlatform(4000, 3000, answer).platform))).toBe(input);
  });

  it("keeps the original when decoding fails, and says so", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const input = file("broken.jpg", "image/jpeg", 2_000_000);
    expect(await compressImage(input, () => Promise.reject(new Error("decode")))).toBe(input);
    expect(warn).toHaveBeenCalledWith("compressImage failed — keeping original", expect.any(Error));
    warn.mockRestore();
  });

  it("keeps the original without bitmaps or off-screen canvases", async () => {
    vi.unstubAllGlobals();
    const input = file("holiday.jpg", "image/jpeg", 2_000_000);
    const scaler = vi.fn();
    expect(await compressImage(input, scaler)).toBe(input);
    expect(scaler).not.toHaveBeenCalled();
  });

  it.each([
    ["a 1280 × 720 image", "image/jpeg", fakePlatform(1280, 720), true],
    ["a 640 × 480 image", "image/jpeg", fakePlatform(640, 480), false],
    ["a GIF", "image/gif", fakePlatform(4000, 3000), false],
    ["an engine without WebP", "image/png", fakePlatform(4000, 3000, { type: "image/png", size: 10 }), false],
  ])("makes a thumbnail of %s: %s", async (_, type, fake, made) => {
    const thumb = await makeThumbnail(new Blob([new Uint8Array(10)], { type }), through(fake.platform));
    expect(thumb !== null).toBe(made);
    if (made) expect(fake.drawn).toEqual([{ width: 640, height: 360 }]);
  });
});
