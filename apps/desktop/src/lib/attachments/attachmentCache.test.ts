import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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
  it.each([
    ["3f2a9c1e-1111-2222-3333-444455556666", "3f2a9c1e-1111-2222-3333-444455556666.bin"],
    ["a/b:c d", "a_b_c_d.bin"],
    ["../x", ".._x.bin"],
  ])("keeps %s in %s", (id, name) => {
    expect(attachmentCacheFileName(id)).toBe(name);
  });

  it.each([
    ["exactly seven days old", attachmentCacheMaxAgeMs, true],
    ["a millisecond older", attachmentCacheMaxAgeMs + 1, false],
  ])("serves an entry %s: %s", async (_, age, served) => {
    await putCachedAttachment("a1", new Blob(["hello"]));
    clock += age;
    const hit = await getCachedAttachment("a1", () => clock);
    expect(hit !== null).toBe(served);
    if (served) expect(await hit?.text()).toBe("hello");
    else expect(fake.removed).toEqual(["a1.bin"]);
  });

  it("misses an entry that was never written", async () => {
    expect(await getCachedAttachment("nothing")).toBeNull();
  });

  it("is absent without the file system, and a failed write is only logged", async () => {
    vi.stubGlobal("navigator", {});
    resetAttachmentCache();
    await putCachedAttachment("a1", new Blob(["x"]));
    expect(await getCachedAttachment("a1")).toBeNull();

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
    await expect(putCachedAttachment("a1", new Blob(["x"]))).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("putCachedAttachment failed", expect.any(Error));
    warn.mockRestore();
  });
});
