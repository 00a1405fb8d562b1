import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AttachmentHandle } from "../../../lib/messages/payload";

// The media cache and the storage download are the edge here; both are proven in their own tests
// and between two browsers.
vi.mock("../../../lib/attachments/attachmentCache", () => ({
  getCachedAttachment: vi.fn(),
  putCachedAttachment: vi.fn(async () => undefined),
}));
vi.mock("../../../lib/attachments/attachments", () => ({ downloadAndDecryptAttachment: vi.fn() }));
vi.mock("../../../lib/backend/supabaseClient", () => ({ supabaseClient: {} }));

const cache = await import("../../../lib/attachments/attachmentCache");
const storage = await import("../../../lib/attachments/attachments");
const { attachmentErrorText, loadAttachment } = await import("./loadAttachment");

const handle: AttachmentHandle = {
  id: "3f2a9c1e-0000-4000-8000-000000000001",
  storagePath: "c/3f2a9c1e.bin",
  mimeType: "audio/webm",
  sizeBytes: 3,
  keyB64: "k",
  nonceB64: "n",
};

beforeEach(() => {
  vi.mocked(cache.getCachedAttachment).mockReset();
  vi.mocked(cache.putCachedAttachment).mockClear();
  vi.mocked(storage.downloadAndDecryptAttachment).mockReset();
});

describe("loading an attachment for a view", () => {
  it("serves a cached copy without downloading, typed as the handle says", async () => {
    vi.mocked(cache.getCachedAttachment).mockResolvedValue(new File([new Uint8Array([1, 2, 3])], "x.bin"));
    const blob = await loadAttachment(handle);
    expect(blob.type).toBe("audio/webm");
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(new Uint8Array([1, 2, 3]));
    expect(storage.downloadAndDecryptAttachment).not.toHaveBeenCalled();
  });

  it("downloads a missing one and writes it to the cache", async () => {
    vi.mocked(cache.getCachedAttachment).mockResolvedValue(null);
    const opened = new Blob([new Uint8Array([9])], { type: "audio/webm" });
    vi.mocked(storage.downloadAndDecryptAttachment).mockResolvedValue(opened);
    expect(await loadAttachment(handle)).toBe(opened);
    expect(cache.putCachedAttachment).toHaveBeenCalledWith(handle, opened);
  });

  it.each([
    ["a storage error", { message: "Object not found" }, "Object not found"],
    ["a failure without a message", new Error(""), null],
    ["something that is no error", 42, null],
  ])("%s reads as its message or the generic text", (_name, err, text) => {
    expect(attachmentErrorText(err)).toBe(text);
  });
});
