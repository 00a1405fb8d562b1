import type { SupabaseClient } from "@supabase/supabase-js";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { installTestCrypto } from "../../test/sodium";
import {
  attachmentBucket,
  attachmentMaxBytes,
  attachmentTooLarge,
  defaultMimeType,
  describeFile,
  downloadAndDecryptAttachment,
  encryptAndUploadAttachment,
  recordFiles,
  uploadFiles,
  type UploadProgress,
} from "./attachments";
import { attachmentPathRefused } from "./attachmentPath";
import { parseMessagePayload } from "../messages/payload";
import { sendMessageWithFiles } from "../messages/sendWithFiles";

// Sealing and inserting the message itself is the message layer's, tested there.
vi.mock("../messages/messageCrypto", () => ({
  sendMessage: vi.fn(async (o: { conversationId: string }) => ({
    id: "msg-1",
    conversationId: o.conversationId,
    senderId: "me",
    senderDeviceId: "dev",
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    createdAt: "2026-12-16T06:00:00.000Z",
  })),
}));
const messageCrypto = await import("../messages/messageCrypto");

// The backend's storage and table at the unit's edge: objects kept as uploaded, rows as inserted.
// The browser suite proves the same against the real backend between two clients.
function fakeBackend() {
  const objects = new Map<string, { bucket: string; bytes: Uint8Array; contentType?: string }>();
  const rows: Record<string, unknown>[] = [];
  const downloads: string[] = [];
  const client = {
    storage: {
      from: (bucket: string) => ({
        upload: async (path: string, body: Blob, options: { contentType?: string }) => {
          objects.set(path, {
            bucket,
            bytes: new Uint8Array(await body.arrayBuffer()),
            contentType: options.contentType,
          });
          return { data: { path }, error: null };
        },
        download: async (path: string) => {
          downloads.push(path);
          const o = objects.get(path);
          return o
            ? { data: new Blob([o.bytes as BlobPart]), error: null }
            : { data: null, error: new Error("Object not found") };
        },
      }),
    },
    from: (table: string) => ({
      insert: async (row: Record<string, unknown>) => {
        rows.push({ table, ...row });
        return { error: null };
      },
    }),
  };
  return { client: client as unknown as SupabaseClient, objects, rows, downloads };
}

const conv = "3f0e7c2a-9d55-4b0e-8f61-2a7d6c1b9e00";
const marker = new TextEncoder().encode("a very plain secret line, ");

function fileOf(size: number, type = "text/plain"): Blob {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = marker[i % marker.length] ?? 0;
  return new Blob([bytes], { type });
}

function contains(haystack: Uint8Array, needle: Uint8Array): boolean {
  outer: for (let i = 0; i + needle.length <= haystack.length; i++) {
    for (let j = 0; j < needle.length; j++) if (haystack[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
}

function pair<T>(items: readonly T[]): [T, T] {
  const [a, b] = items;
  if (a === undefined || b === undefined) throw new Error("two items expected");
  return [a, b];
}

function same(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

beforeAll(async () => {
  await installTestCrypto();
});

describe("sealed upload", () => {
  it.each([
    ["an empty file", 0],
    ["a small file", 1000],
    ["a file of exactly the limit", attachmentMaxBytes],
  ])("%s is stored 16 bytes longer, as an opaque object, and opens to the same bytes", async (_, size) => {
    const { client, objects } = fakeBackend();
    const file = fileOf(size);
    const { handle } = await encryptAndUploadAttachment({
      client,
      conversationId: conv,
      file,
      mimeType: "text/plain",
      sizeBytes: size,
    });
    expect(handle.storagePath).toMatch(new RegExp(`^${conv}/[0-9a-f-]{36}\\.bin$`));
    const stored = objects.get(handle.storagePath);
    expect(stored?.bucket).toBe(attachmentBucket);
    expect(stored?.contentType).toBe(defaultMimeType);
    expect(stored?.bytes.length).toBe(size + 16);
    if (size >= marker.length) expect(contains(stored?.bytes ?? new Uint8Array(), marker)).toBe(false);

    const opened = await downloadAndDecryptAttachment({ client, handle });
    expect(opened.type).toBe("text/plain");
    // Compared as one verdict: a deep equality of ten million elements takes minutes.
    expect(same(new Uint8Array(await opened.arrayBuffer()), new Uint8Array(await file.arrayBuffer()))).toBe(
      true,
    );
  });

  it("refuses one byte over the limit before anything is uploaded", async () => {
    const { client, objects } = fakeBackend();
    const big = fileOf(attachmentMaxBytes + 1);
    await expect(
      encryptAndUploadAttachment({
        client,
        conversationId: conv,
        file: big,
        mimeType: "",
        sizeBytes: big.size,
      }),
    ).rejects.toThrow(attachmentTooLarge);
    await expect(describeFile(new File([big], "big.txt"))).rejects.toThrow(attachmentTooLarge);
    // A message's files go up in order; one too large stops the rest.
    const files = [fileOf(10), big, fileOf(10)].map((blob) => ({ blob, mimeType: "", sizeBytes: blob.size }));
    await expect(uploadFiles(client, conv, files)).rejects.toThrow(attachmentTooLarge);
    expect(objects.size).toBe(1);
  });

  it("each file has a key and nonce of its own", async () => {
    const { client } = fakeBackend();
    const files = [fileOf(64), fileOf(64)].map((blob) => ({ blob, mimeType: "text/plain", sizeBytes: 64 }));
    const [a, b] = pair(await uploadFiles(client, conv, files));
    expect(a.handle.keyB64).not.toBe(b.handle.keyB64);
    expect(a.handle.nonceB64).not.toBe(b.handle.nonceB64);
    expect(a.handle.mimeType).toBe("text/plain");
  });
});

describe("opening", () => {
  it.each([
    ["a flipped byte", (bytes: Uint8Array) => bytes.map((v, i) => (i === bytes.length - 1 ? v ^ 1 : v))],
    ["a truncated object", (bytes: Uint8Array) => bytes.slice(0, bytes.length - 1)],
    ["an object shorter than its tag", (bytes: Uint8Array) => bytes.slice(0, 10)],
  ])("fails on %s instead of returning garbage", async (_, spoil) => {
    const { client, objects } = fakeBackend();
    const { handle } = await encryptAndUploadAttachment({
      client,
      conversationId: conv,
      file: fileOf(100),
      mimeType: "text/plain",
      sizeBytes: 100,
    });
    const stored = objects.get(handle.storagePath);
    if (stored) stored.bytes = spoil(stored.bytes);
    await expect(downloadAndDecryptAttachment({ client, handle })).rejects.toThrow();
  });

  it("fails under another file's key", async () => {
    const { client } = fakeBackend();
    const files = [fileOf(30), fileOf(30)].map((blob) => ({ blob, mimeType: "text/plain", sizeBytes: 30 }));
    const [a, b] = pair(await uploadFiles(client, conv, files));
    await expect(
      downloadAndDecryptAttachment({ client, handle: { ...a.handle, keyB64: b.handle.keyB64 } }),
    ).rejects.toThrow();
  });

  const missing = "0b6c8f0e-0000-4000-8000-00000000dead";
  const handleAt = (storagePath: string, id = missing) => ({
    id,
    storagePath,
    mimeType: "text/plain",
    sizeBytes: 1,
    keyB64: "",
    nonceB64: "",
  });

  it("reports a missing object", async () => {
    const { client } = fakeBackend();
    await expect(
      downloadAndDecryptAttachment({ client, handle: handleAt(`${conv}/${missing}.bin`) }),
    ).rejects.toThrow("Object not found");
  });

  const other = "9a1d2c3b-0000-4000-8000-000000000002";
  it.each([
    ["a path out of the bucket", "../../../rest/v1/profiles?select=*", missing],
    ["a step up out of the folder", `${conv}/../${other}/${missing}.bin`, missing],
    ["a folder below the conversation's", `${conv}/x/${missing}.bin`, missing],
    ["a query after the name", `${conv}/${missing}.bin?download`, missing],
    ["another attachment's name", `${conv}/${other}.bin`, missing],
    ["an id that is no uuid", `${conv}/x.bin`, "x"],
    ["another conversation's folder", `${other}/${missing}.bin`, missing],
  ])("refuses %s before asking the backend", async (_name, storagePath, id) => {
    const { client, downloads } = fakeBackend();
    await expect(
      downloadAndDecryptAttachment({ client, handle: handleAt(storagePath, id), conversationId: conv }),
    ).rejects.toThrow(attachmentPathRefused);
    expect(downloads).toEqual([]);
  });
});

describe("the file's row", () => {
  it("records path, nonce, type, size and dimensions, never the key", async () => {
    const { client, rows } = fakeBackend();
    const uploads = await uploadFiles(client, conv, [
      { blob: fileOf(20, "image/png"), mimeType: "image/png", sizeBytes: 20, width: 4, height: 3 },
    ]);
    await recordFiles(client, "m1", uploads);
    const [upload] = uploads;
    const [row] = rows;
    if (!upload || !row) throw new Error("nothing recorded");
    expect(row).toMatchObject({
      table: "message_attachments",
      id: upload.handle.id,
      message_id: "m1",
      storage_path: upload.handle.storagePath,
      mime_type: "image/png",
      size_bytes: 20,
      width: 4,
      height: 3,
    });
    expect(row.nonce).toMatch(/^\\x[0-9a-f]{48}$/);
    expect(JSON.stringify(row)).not.toContain(upload.handle.keyB64);
  });
});

describe("a message with files", () => {
  const send = (client: SupabaseClient, files: File[], onProgress?: (p: UploadProgress) => void) =>
    sendMessageWithFiles({
      client,
      conversationId: conv,
      text: "see both",
      files,
      replyToId: "r1",
      senderUserId: "me",
      senderDeviceId: "dev",
      senderPrivateKey: new Uint8Array(32),
      onProgress,
    });

  it("goes out with every handle, then records each file under the new message, with progress", async () => {
    const { client, objects, rows } = fakeBackend();
    const progress: UploadProgress[] = [];
    const sent = await send(
      client,
      [new File([fileOf(100)], "a.txt", { type: "text/plain" }), new File([fileOf(300)], "b.bin")],
      (p) => progress.push(p),
    );
    const payload = parseMessagePayload(sent.plaintext ?? "");
    if (payload.kind !== "text") throw new Error("not a text payload");
    expect(payload.text).toBe("see both");
    expect(payload.attachments.map((h) => [h.mimeType, h.sizeBytes])).toEqual([
      ["text/plain", 100],
      [defaultMimeType, 300],
    ]);
    const call = vi.mocked(messageCrypto.sendMessage).mock.lastCall?.[0];
    expect(call?.attachmentHandles).toEqual(payload.attachments);
    expect(call?.replyToId).toBe("r1");
    expect(rows.map((r) => [r.message_id, r.id])).toEqual(payload.attachments.map((h) => ["msg-1", h.id]));
    expect(objects.size).toBe(2);
    expect(progress.map((p) => [p.done, p.total, p.sentBytes, p.totalBytes])).toEqual([
      [0, 2, 0, 400],
      [1, 2, 100, 400],
      [2, 2, 400, 400],
    ]);
  });

  it("an oversized file anywhere in the list sends nothing at all", async () => {
    const { client, objects, rows } = fakeBackend();
    vi.mocked(messageCrypto.sendMessage).mockClear();
    const big = new File([fileOf(attachmentMaxBytes + 1)], "big.txt");
    await expect(send(client, [new File([fileOf(10)], "small.txt"), big])).rejects.toThrow(
      attachmentTooLarge,
    );
    expect([objects.size, rows.length]).toEqual([0, 0]);
    expect(messageCrypto.sendMessage).not.toHaveBeenCalled();
  });
});
