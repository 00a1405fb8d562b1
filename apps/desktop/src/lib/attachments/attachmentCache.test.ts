import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installTestCrypto } from "../../test/sodium";
import {
  attachmentCacheFileName,
  attachmentCacheMaxAgeMs,
  getCachedAttachment,
  putCachedAttachment,
  resetAttachmentCache,
} from "./attachmentCache";

// The origin-private file system at the cache's edge: a folder of files with their write times.
// The real one is used by the browser suites.
function fakeFolder(now: () => number) {
  const files = new Map<string, File>();
  const removed: string[] = [];
  const folder = {
    getFileHandle: async (name: string, options?: { create?: boolean }) => {
      if (!files.has(name) && !options?.create) throw new DOMException("missing", "NotFoundError");
      return {
        getFile: async () => files.get(name) as File,
        createWritable: async () => {
          const parts: Blob[] = [];
          return {
            write: async (b: Blob) => void parts.push(b),
            close: async () => void files.set(name, new File(parts, name, { lastModified: now() })),
          };
        },
      };
    },
    removeEntry: async (name: string) => {
      removed.push(name);
      files.delete(name);
    },
  };
  return { folder, files, removed };
}

beforeAll(installTestCrypto);

const a1 = { storagePath: "c/a1.bin", keyB64: "key-1", nonceB64: "nonce-1" };

let clock = 0;
let fake: ReturnType<typeof fakeFolder>;
beforeEach(() => {
  resetAttachmentCache();
  clock = 1_000_000_000_000;
  fake = fakeFolder(() => clock);
  vi.stubGlobal("navigator", {
    storage: { getDirectory: async () => ({ getDirectoryHandle: async () => fake.folder }) },
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  resetAttachmentCache();
});

describe("the attachment cache", () => {
  it("keeps each object opened with each key apart, whatever id a message gives it", async () => {
    await putCachedAttachment(a1, new Blob(["the sender's picture"]));
    const name = attachmentCacheFileName(a1);
    expect(name).toMatch(/^[0-9a-f]{64}\.bin$/);
    expect(attachmentCacheFileName({ ...a1 })).toBe(name);
    // A peer's message naming the same id but its own object or key finds nothing of it.
    for (const other of [
      { ...a1, storagePath: "c/other.bin" },
      { ...a1, keyB64: "key-2" },
      { ...a1, nonceB64: "nonce-2" },
    ]) {
      expect(attachmentCacheFileName(other)).not.toBe(name);
      expect(await getCachedAttachment(other, () => clock)).toBeNull();
    }
    expect(await (await getCachedAttachment(a1, () => clock))?.text()).toBe("the sender's picture");
  });

  it.each([
    ["exactly seven days old", attachmentCacheMaxAgeMs, true],
    ["a millisecond older", attachmentCacheMaxAgeMs + 1, false],
  ])("serves an entry %s: %s", async (_, age, served) => {
    await putCachedAttachment(a1, new Blob(["hello"]));
    clock += age;
    const hit = await getCachedAttachment(a1, () => clock);
    expect(hit !== null).toBe(served);
    if (served) expect(await hit?.text()).toBe("hello");
    else expect(fake.removed).toEqual([attachmentCacheFileName(a1)]);
  });

  it("misses an entry that was never written", async () => {
    expect(await getCachedAttachment({ ...a1, storagePath: "c/nothing.bin" })).toBeNull();
  });

  it("is absent without the file system, and a failed write is only logged", async () => {
    vi.stubGlobal("navigator", {});
    resetAttachmentCache();
    await putCachedAttachment(a1, new Blob(["x"]));
    expect(await getCachedAttachment(a1)).toBeNull();

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.stubGlobal("navigator", {
      storage: {
        getDirectory: async () => ({
          getDirectoryHandle: async () => ({
            getFileHandle: async () => ({
              createWritable: async () => Promise.reject(new Error("no writable")),
            }),
          }),
        }),
      },
    });
    resetAttachmentCache();
    await expect(putCachedAttachment(a1, new Blob(["x"]))).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("putCachedAttachment failed", expect.any(Error));
    warn.mockRestore();
  });
});
