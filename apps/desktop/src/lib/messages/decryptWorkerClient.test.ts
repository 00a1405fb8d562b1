import { beforeAll, describe, expect, it, vi } from "vitest";
import { installTestCrypto } from "../../test/sodium";
import type { Sodium } from "../crypto/sodium";
import {
  createDecryptWorkerClient,
  workerCrashedText,
  type DecryptRequest,
  type DecryptResponse,
  type WorkerLike,
} from "./decryptWorkerClient";
import type { DecryptItem } from "./openBatch";
import { messageBinding, messageMark, openBatch, openPacked, packBatch } from "./openBatch";

let sodium: Sodium;
beforeAll(async () => {
  sodium = await installTestCrypto();
});

const rowBinding = (senderId = "anna") =>
  messageBinding({ conversationId: "c", senderId, senderDeviceId: "d", keyVersion: 1 });
const withMark = (bytes: Uint8Array) => {
  const out = new Uint8Array(messageMark.length + bytes.length);
  out.set(messageMark);
  out.set(bytes, messageMark.length);
  return out;
};

/** A message sealed as clients seal it now: bound to anna's row, read as the row bound says. */
function item(
  id: string,
  bytes: Uint8Array,
  key = sodium.randombytes_buf(32),
  openWith = key,
  binding = rowBinding(),
): DecryptItem {
  const nonce = sodium.randombytes_buf(24);
  const sealed = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(bytes, rowBinding(), null, nonce, key);
  return { id, ciphertext: withMark(sealed), nonce, key: openWith, binding };
}

/** A message as clients sealed it before: a bare secret box. */
function legacyItem(id: string, bytes: Uint8Array, key: Uint8Array, ciphertext?: Uint8Array): DecryptItem {
  const nonce = sodium.randombytes_buf(24);
  return {
    id,
    ciphertext: ciphertext ?? sodium.crypto_secretbox_easy(bytes, nonce, key),
    nonce,
    key,
    binding: rowBinding(),
  };
}
const text = (s: string) => new TextEncoder().encode(s);

/** A worker at the client's edge: it keeps what it was sent and answers when told to. */
class FakeWorker implements WorkerLike {
  onmessage: WorkerLike["onmessage"] = null;
  onerror: WorkerLike["onerror"] = null;
  received: DecryptRequest[] = [];
  terminated = false;
  failPost = false;
  postMessage(message: DecryptRequest) {
    if (this.failPost) throw new DOMException("could not clone", "DataCloneError");
    this.received.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  answer(index: number, override?: Partial<DecryptResponse>) {
    const request = this.received[index]!;
    this.onmessage?.({
      data: { id: request.id, plaintexts: openPacked(sodium, request.batch), ...override },
    } as MessageEvent);
  }
  crash() {
    this.onerror?.({ message: "boom" } as ErrorEvent);
  }
}

function setup(spawnFails = false) {
  const workers: FakeWorker[] = [];
  const inline = vi.fn(async (items: DecryptItem[]) => openBatch(sodium, items));
  const warn = vi.fn();
  let ids = 0;
  const client = createDecryptWorkerClient({
    spawn: () => {
      if (spawnFails) throw new Error("no workers here");
      const w = new FakeWorker();
      workers.push(w);
      return w;
    },
    inline,
    newId: () => `req-${++ids}`,
    warn,
  });
  return { client, workers, inline, warn };
}

describe("opening a batch", () => {
  it.each(["worker", "inline"] as const)(
    "%s: three items, the second under a wrong key, answer in order",
    async (mode) => {
      const { client, workers } = setup(mode === "inline");
      const items = [
        item("a", text("one")),
        item("b", text("two"), undefined, sodium.randombytes_buf(32)),
        item("c", text("three")),
      ];
      const answer = client.decryptBatch(items);
      if (mode === "worker") workers[0]!.answer(0);
      expect(await answer).toEqual([
        { id: "a", plaintext: "one" },
        { id: "b", plaintext: null },
        { id: "c", plaintext: "three" },
      ]);
    },
  );

  it("invalid UTF-8 reads with replacement characters, not as a failure", async () => {
    const { client } = setup(true);
    expect(await client.decryptBatch([item("x", new Uint8Array([0x61, 0xc3, 0x28, 0x62]))])).toEqual([
      { id: "x", plaintext: "a\uFFFD(b" },
    ]);
  });

  it("an empty batch answers at once without starting the worker", async () => {
    const { client, workers, inline } = setup();
    expect(await client.decryptBatch([])).toEqual([]);
    expect(workers).toHaveLength(0);
    expect(inline).not.toHaveBeenCalled();
  });
});

describe("the packed form sent to the worker", () => {
  it("opens like the items themselves, with each key sent once", () => {
    const k1 = sodium.randombytes_buf(32);
    const k2 = sodium.randombytes_buf(32);
    const items = [
      item("a", text(""), k1),
      item("b", text("x".repeat(5000)), k2),
      item("c", text("ünïcödé"), k1),
      item("d", text("wrong"), k2, k1),
    ];
    const packed = packBatch(items);
    expect(packed.keys).toHaveLength(64);
    expect([...packed.keyOf]).toEqual([0, 1, 0, 0]);
    expect(openPacked(sodium, packed)).toEqual(openBatch(sodium, items).map((r) => r.plaintext));
    expect(openPacked(sodium, packed)).toEqual(["", "x".repeat(5000), "ünïcödé", null]);
  });
});

describe("what a message is bound to", () => {
  // The worker and the page's inline opening must refuse alike.
  it("opens a message only in the row it was sealed for; one from before opens as it is", () => {
    const key = sodium.randombytes_buf(32);
    const old = legacyItem("old", text("from before"), key);
    const bound = item("bound", text("mine"), key);
    const items = [
      bound,
      { ...item("moved", text("mine"), key), binding: rowBinding("mallory") },
      {
        ...item("other version", text("mine"), key),
        binding: messageBinding({
          conversationId: "c",
          senderId: "anna",
          senderDeviceId: "d",
          keyVersion: 2,
        }),
      },
      {
        ...item("other device", text("mine"), key),
        binding: messageBinding({
          conversationId: "c",
          senderId: "anna",
          senderDeviceId: "e",
          keyVersion: 1,
        }),
      },
      {
        ...item("other conversation", text("mine"), key),
        binding: messageBinding({
          conversationId: "c2",
          senderId: "anna",
          senderDeviceId: "d",
          keyVersion: 1,
        }),
      },
      old,
      // A bound message without its mark is no secret box, and an old box with a mark is no AEAD.
      { ...bound, id: "unmarked", ciphertext: bound.ciphertext.subarray(messageMark.length) },
      { ...old, id: "marked old", ciphertext: withMark(old.ciphertext) },
    ];
    const expected = ["mine", null, null, null, null, "from before", null, null];
    expect(openPacked(sodium, packBatch(items))).toEqual(expected);
    expect(openBatch(sodium, items).map((r) => r.plaintext)).toEqual(expected);
  });
});

describe("the worker", () => {
  it("matches answers to their batches in any order, with one worker for all", async () => {
    const { client, workers } = setup();
    const first = client.decryptBatch([item("a", text("first"))]);
    const second = client.decryptBatch([item("b", text("second"))]);
    expect(workers).toHaveLength(1);
    const w = workers[0]!;
    expect(w.received.map((r) => r.id)).toEqual(["req-1", "req-2"]);
    w.answer(1);
    w.answer(0);
    expect(await first).toEqual([{ id: "a", plaintext: "first" }]);
    expect(await second).toEqual([{ id: "b", plaintext: "second" }]);
  });

  it("ignores answers without an id or for an unknown batch; an absent answer list is empty", async () => {
    const { client, workers } = setup();
    const batch = client.decryptBatch([item("a", text("x"))]);
    const w = workers[0]!;
    w.onmessage?.({ data: {} } as MessageEvent);
    w.onmessage?.({ data: { id: "req-unknown", plaintexts: [] } } as MessageEvent);
    w.onmessage?.({ data: { id: "req-1" } } as MessageEvent);
    expect(await batch).toEqual([]);
  });

  it("a crash rejects the batches in flight; later batches open inline and no new worker starts", async () => {
    const { client, workers, inline, warn } = setup();
    const a = client.decryptBatch([item("a", text("x"))]);
    const b = client.decryptBatch([item("b", text("y"))]);
    workers[0]!.crash();
    await expect(a).rejects.toThrow(workerCrashedText);
    await expect(b).rejects.toThrow(workerCrashedText);
    expect(workers[0]!.terminated).toBe(true);
    expect(warn).toHaveBeenCalledWith("decrypt worker error, falling back to inline", "boom");

    expect(await client.decryptBatch([item("c", text("z"))])).toEqual([{ id: "c", plaintext: "z" }]);
    expect(inline).toHaveBeenCalledTimes(1);
    expect(workers).toHaveLength(1);
    expect(client.isInline()).toBe(true);
  });

  it("a worker that cannot start leaves every batch inline, tried once", async () => {
    const { client, inline, warn } = setup(true);
    await client.decryptBatch([item("a", text("x"))]);
    await client.decryptBatch([item("b", text("y"))]);
    expect(inline).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]![0]).toBe("decrypt worker spawn failed, falling back to inline");
  });

  it("a failed post opens that batch inline and keeps the worker", async () => {
    const { client, workers, inline, warn } = setup();
    const first = client.decryptBatch([item("a", text("x"))]);
    const w = workers[0]!;
    w.failPost = true;
    expect(await client.decryptBatch([item("b", text("y"))])).toEqual([{ id: "b", plaintext: "y" }]);
    expect(warn.mock.calls[0]![0]).toBe("decrypt worker postMessage failed, using inline");
    w.failPost = false;
    const third = client.decryptBatch([item("c", text("z"))]);
    w.answer(0);
    w.answer(1);
    expect(await first).toEqual([{ id: "a", plaintext: "x" }]);
    expect(await third).toEqual([{ id: "c", plaintext: "z" }]);
    expect(inline).toHaveBeenCalledTimes(1);
    expect(client.isInline()).toBe(false);
  });
});
