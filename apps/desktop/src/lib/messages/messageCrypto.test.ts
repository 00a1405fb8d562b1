import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeSupabase, type RecordedCall } from "../../test/fakeSupabase";
import { installTestCrypto } from "../../test/sodium";
import { encryptSecretbox } from "../crypto/backend";
import { utf8Decode, utf8Encode } from "../crypto/encoding";
import type { Sodium } from "../crypto/sodium";
import { fromPgHex, toPgHex } from "../backend/pgBytes";
import type { Message, MessageRow } from "./message";
import {
  decryptMessages,
  editMessage,
  fetchMessages,
  messageFromChange,
  restTimestamp,
  sealMessage,
  sendMessage,
  type AeadBatchDelegate,
} from "./messageCrypto";
import { messageBinding, messageMark, openBatch } from "./openBatch";

// The conversation keys are the edge of this unit: a table of (conversation, version) to key,
// counting every lookup.
const keys = new Map<string, Uint8Array>();
const lookups: string[] = [];
let activeVersion = 1;
// The version the page last read as active; null before it read any.
let knownVersion: number | null = null;
vi.mock("../keys/convKeys", async (importOriginal) => ({
  isStaleKeyVersion: (await importOriginal<typeof import("../keys/convKeys")>()).isStaleKeyVersion,
  getSendingConvKey: vi.fn(async (_c: unknown, conversationId: string, _i: unknown, fresh: boolean) => {
    if (fresh || knownVersion === null) knownVersion = activeVersion;
    const key = keys.get(`${conversationId}@${knownVersion}`);
    if (!key) throw new Error("Awaiting conversation key — another device must share it with this device.");
    return { conversationId, keyVersion: knownVersion, key };
  }),
  getConvKeyForVersion: vi.fn(
    async (_c: unknown, conversationId: string, _d: string, _k: Uint8Array, v: number) => {
      lookups.push(`${conversationId}@${v}`);
      const key = keys.get(`${conversationId}@${v}`);
      return key ? { conversationId, keyVersion: v, key } : null;
    },
  ),
  getActiveConvKey: vi.fn(async (_c: unknown, conversationId: string) => {
    const key = keys.get(`${conversationId}@${activeVersion}`);
    if (!key) throw new Error("Awaiting conversation key — another device must share it with this device.");
    return { conversationId, keyVersion: activeVersion, key };
  }),
}));

let sodium: Sodium;
beforeAll(async () => {
  sodium = await installTestCrypto();
});
beforeEach(() => {
  keys.clear();
  lookups.length = 0;
  activeVersion = 1;
  knownVersion = null;
});

const privateKey = new Uint8Array(32);
let serial = 0;
function sealed(
  conversationId: string,
  keyVersion: number,
  text: string,
  key = keys.get(`${conversationId}@${keyVersion}`),
): Message {
  serial += 1;
  const box = encryptSecretbox(utf8Encode(text), key ?? sodium.randombytes_buf(32));
  return {
    id: `m${serial}`,
    conversationId,
    senderId: "anna",
    senderDeviceId: "d",
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    createdAt: new Date(Date.UTC(2026, 0, 1, 0, 0, serial)).toISOString(),
    ciphertext: box.ciphertext,
    nonce: box.nonce,
    keyVersion,
  };
}

describe("decryptMessages", () => {
  function threeConversationsTwoVersions() {
    for (const c of ["c1", "c2", "c3"])
      for (const v of [1, 2]) keys.set(`${c}@${v}`, sodium.randombytes_buf(32));
    // c3 version 2 was never shared with this device.
    const missing = keys.get("c3@2")!;
    keys.delete("c3@2");
    const messages: Message[] = [];
    for (let round = 0; round < 4; round++) {
      for (const c of ["c1", "c2", "c3"]) {
        for (const v of [1, 2]) {
          messages.push(sealed(c, v, `${c} v${v} #${round}`, c === "c3" && v === 2 ? missing : undefined));
        }
      }
    }
    return messages;
  }

  const expectPlaintexts = (result: Message[], input: Message[]) => {
    expect(result.map((m) => m.id)).toEqual(input.map((m) => m.id));
    for (const m of result) {
      if (m.conversationId === "c3" && m.keyVersion === 2) expect(m.plaintext).toBeNull();
      else expect(m.plaintext).toMatch(new RegExp(`^${m.conversationId} v${m.keyVersion} #\\d$`));
    }
  };

  it("asks once per conversation and version, and gives null where no key was shared", async () => {
    const input = threeConversationsTwoVersions();
    const result = await decryptMessages({
      client: fakeSupabase().client,
      messages: input,
      ownDeviceId: "d",
      ownPrivateKey: privateKey,
    });
    expect(lookups).toEqual(["c1@1", "c1@2", "c2@1", "c2@2", "c3@1", "c3@2"]);
    expectPlaintexts(result, input);
  });

  it("hands one batch of the openable messages to the delegate, in order", async () => {
    const input = threeConversationsTwoVersions();
    const batches: string[][] = [];
    const delegate: AeadBatchDelegate = async (items) => {
      batches.push(items.map((i) => i.id));
      return items.map((i) => ({
        id: i.id,
        plaintext: utf8Decode(sodium.crypto_secretbox_open_easy(i.ciphertext, i.nonce, i.key)),
      }));
    };
    const result = await decryptMessages({
      client: fakeSupabase().client,
      messages: input,
      ownDeviceId: "d",
      ownPrivateKey: privateKey,
      aeadBatchDelegate: delegate,
    });
    expect(batches).toEqual([
      input.filter((m) => !(m.conversationId === "c3" && m.keyVersion === 2)).map((m) => m.id),
    ]);
    expectPlaintexts(result, input);
  });

  it("does not call the delegate without anything to open, and reads a missing answer as null", async () => {
    const delegate = vi.fn<AeadBatchDelegate>(async () => []);
    const noKey = [sealed("cx", 1, "a"), sealed("cx", 1, "b")];
    const none = await decryptMessages({
      client: fakeSupabase().client,
      messages: noKey,
      ownDeviceId: "d",
      ownPrivateKey: privateKey,
      aeadBatchDelegate: delegate,
    });
    expect(delegate).not.toHaveBeenCalled();
    expect(none.map((m) => m.plaintext)).toEqual([null, null]);

    keys.set("cy@1", sodium.randombytes_buf(32));
    const some = await decryptMessages({
      client: fakeSupabase().client,
      messages: [sealed("cy", 1, "c")],
      ownDeviceId: "d",
      ownPrivateKey: privateKey,
      aeadBatchDelegate: delegate,
    });
    expect(delegate).toHaveBeenCalledTimes(1);
    expect(some[0]!.plaintext).toBeNull();
  });

  it("reads a damaged box as null and invalid UTF-8 with replacement characters", async () => {
    keys.set("c@1", sodium.randombytes_buf(32));
    const damaged = sealed("c", 1, "hello");
    const bytes = damaged.ciphertext!;
    bytes[20] = bytes[20]! ^ 1;
    const box = encryptSecretbox(new Uint8Array([0x68, 0xff, 0x69]), keys.get("c@1")!);
    const invalid: Message = { ...sealed("c", 1, "x"), ciphertext: box.ciphertext, nonce: box.nonce };
    const result = await decryptMessages({
      client: fakeSupabase().client,
      messages: [damaged, invalid],
      ownDeviceId: "d",
      ownPrivateKey: privateKey,
    });
    expect(result.map((m) => m.plaintext)).toEqual([null, "h\uFFFDi"]);
  });

  it("fails the whole call when a key lookup fails", async () => {
    const { getConvKeyForVersion } = await import("../keys/convKeys");
    vi.mocked(getConvKeyForVersion).mockRejectedValueOnce(new Error("backend down"));
    await expect(
      decryptMessages({
        client: fakeSupabase().client,
        messages: [sealed("c", 1, "x")],
        ownDeviceId: "d",
        ownPrivateKey: privateKey,
      }),
    ).rejects.toThrow("backend down");
  });

  it("reads a bound message only under the row it was sealed for, in the worker's path and inline", async () => {
    keys.set("c@1", sodium.randombytes_buf(32));
    keys.set("c@2", sodium.randombytes_buf(32));
    const bound = (over: Partial<Message> = {}): Message => {
      const base = sealed("c", 1, "");
      const box = sealMessage("from anna", keys.get("c@1")!, { ...base, keyVersion: 1 });
      return { ...base, ciphertext: box.ciphertext, nonce: box.nonce, ...over };
    };
    const original = bound();
    const messages = [
      original,
      // Another member posts anna's ciphertext as its own, or the server moves or relabels it.
      { ...original, id: "reposted", senderId: "mallory", senderDeviceId: "md" },
      { ...original, id: "other device", senderDeviceId: "d2" },
      { ...original, id: "moved", conversationId: "c2" },
      { ...original, id: "relabelled", keyVersion: 2 },
      sealed("c", 1, "from before"),
    ];
    keys.set("c2@1", keys.get("c@1")!);
    const expected = ["from anna", null, null, null, null, "from before"];
    for (const aeadBatchDelegate of [
      undefined,
      async (items: Parameters<AeadBatchDelegate>[0]) => openBatch(sodium, items),
    ]) {
      const result = await decryptMessages({
        client: fakeSupabase().client,
        messages,
        ownDeviceId: "d",
        ownPrivateKey: privateKey,
        aeadBatchDelegate,
      });
      expect(result.map((m) => m.plaintext)).toEqual(expected);
    }
  });
});

function rowOf(call: RecordedCall, over: Partial<MessageRow> = {}): MessageRow {
  const p = call.payload as Record<string, unknown>;
  return {
    id: "new",
    conversation_id: p.conversation_id as string,
    sender_id: p.sender_id as string,
    sender_device_id: p.sender_device_id as string,
    reply_to_id: (p.reply_to_id as string | undefined) ?? null,
    edited_at: null,
    deleted_at: null,
    created_at: "2026-01-01T00:00:00+00:00",
    ciphertext: p.ciphertext as string,
    nonce: p.nonce as string,
    key_version: p.key_version as number,
    ...over,
  };
}

describe("sending and editing", () => {
  const handle = {
    id: "f",
    storagePath: "c/f.bin",
    mimeType: "text/plain",
    sizeBytes: 1,
    keyB64: "",
    nonceB64: "",
  };
  // Opens what was written, bound to the row it names (an edit names only its new columns).
  const opened = (
    call: RecordedCall,
    row: { senderId: string; senderDeviceId: string } = { senderId: "me", senderDeviceId: "dev" },
  ) => {
    const p = call.payload as {
      ciphertext: string;
      nonce: string;
      key_version: number;
    };
    const key = keys.get(`c@${p.key_version}`)!;
    const bytes = fromPgHex(p.ciphertext);
    expect([...bytes.subarray(0, messageMark.length)]).toEqual([...messageMark]);
    const binding = messageBinding({ conversationId: "c", ...row, keyVersion: p.key_version });
    return utf8Decode(
      sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(
        null,
        bytes.subarray(messageMark.length),
        binding,
        fromPgHex(p.nonce),
        key,
      ),
    );
  };

  it.each([
    ["an empty handle list sends the bare text", [], null, "hi there", undefined],
    [
      "handles make the JSON form",
      [handle],
      null,
      JSON.stringify({ v: 1, text: "hi there", attachments: [handle] }),
      undefined,
    ],
    ["a reply names its target", [], "m0", "hi there", "m0"],
  ])("%s", async (_name, attachmentHandles, replyToId, payload, replyColumn) => {
    activeVersion = 3;
    keys.set("c@3", sodium.randombytes_buf(32));
    const { client, calls } = fakeSupabase((call) =>
      call.op === "insert" ? { data: rowOf(call) } : undefined,
    );
    const message = await sendMessage({
      client,
      conversationId: "c",
      plaintext: "hi there",
      senderUserId: "me",
      senderDeviceId: "dev",
      senderPrivateKey: privateKey,
      attachmentHandles,
      replyToId,
    });
    const insert = calls.find((c) => c.op === "insert")!;
    expect(insert.table).toBe("messages");
    expect(insert.payload).toMatchObject({
      conversation_id: "c",
      sender_id: "me",
      sender_device_id: "dev",
      key_version: 3,
    });
    expect((insert.payload as Record<string, unknown>).reply_to_id).toBe(replyColumn);
    expect(opened(insert)).toBe(payload);
    expect(message).toMatchObject({ id: "new", keyVersion: 3, replyToId: replyColumn ?? null });
    expect(message.nonce).toHaveLength(24);
  });

  it.each([
    ["the version it knows is still the active one", 2, ["insert@2"]],
    ["a rotation it missed made its version stale", 3, ["insert@2", "insert@3"]],
  ])(
    "a text goes out under the version last read when %s, else once more under the new one",
    async (_name, active, inserts) => {
      keys.set("c@2", sodium.randombytes_buf(32));
      keys.set("c@3", sodium.randombytes_buf(32));
      knownVersion = 2;
      activeVersion = active;
      // The backend refuses a message under a version older than the active one.
      const { client, calls } = fakeSupabase((call) => {
        if (call.op !== "insert") return undefined;
        const version = (call.payload as { key_version: number }).key_version;
        return version < activeVersion
          ? {
              error: {
                code: "22023",
                message: "ERR_KEY_VERSION_STALE: the conversation has a newer key version",
              },
            }
          : { data: rowOf(call) };
      });
      const message = await sendMessage({
        client,
        conversationId: "c",
        plaintext: "hi there",
        senderUserId: "me",
        senderDeviceId: "dev",
        senderPrivateKey: privateKey,
      });
      const written = calls.filter((c) => c.op === "insert");
      expect(written.map((c) => `insert@${(c.payload as { key_version: number }).key_version}`)).toEqual(
        inserts,
      );
      expect(opened(written.at(-1)!)).toBe("hi there");
      expect(message.keyVersion).toBe(active);
    },
  );

  it("passes the key error on and writes nothing", async () => {
    const { client, calls } = fakeSupabase();
    await expect(
      sendMessage({
        client,
        conversationId: "c",
        plaintext: "x",
        senderUserId: "me",
        senderDeviceId: "dev",
        senderPrivateKey: privateKey,
      }),
    ).rejects.toThrow("Awaiting conversation key");
    expect(calls).toEqual([]);
  });

  it("an edit of a version 1 message after the move to version 2 stores version 2, bound to the first sender device", async () => {
    keys.set("c@1", sodium.randombytes_buf(32));
    keys.set("c@2", sodium.randombytes_buf(32));
    activeVersion = 2;
    const { client, calls } = fakeSupabase((call) =>
      call.op === "select" && call.table === "messages"
        ? { data: { sender_device_id: "laptop" } }
        : undefined,
    );
    await editMessage({
      client,
      conversationId: "c",
      messageId: "m1",
      newPlaintext: "edited",
      senderUserId: "me",
      senderDeviceId: "dev",
      senderPrivateKey: privateKey,
    });
    const update = calls.find((c) => c.op === "update")!;
    expect(update.filters).toEqual([["eq", "id", "m1"]]);
    expect(update.payload).toMatchObject({ key_version: 2, edited_at: expect.stringMatching(/Z$/) });
    expect(opened(update, { senderId: "me", senderDeviceId: "laptop" })).toBe("edited");
  });

  it("passes a backend refusal of an edit on unchanged", async () => {
    keys.set("c@1", sodium.randombytes_buf(32));
    const refusal = {
      code: "P0001",
      message: "ERR_EDIT_WINDOW_EXPIRED: messages can be edited for 24 hours",
    };
    const { client } = fakeSupabase((call) => (call.op === "update" ? { error: refusal } : undefined));
    await expect(
      editMessage({
        client,
        conversationId: "c",
        messageId: "m1",
        newPlaintext: "x",
        senderUserId: "me",
        senderDeviceId: "dev",
        senderPrivateKey: privateKey,
      }),
    ).rejects.toBe(refusal);
  });
});

describe("fetchMessages", () => {
  const row = (id: string, over: Partial<MessageRow> = {}): MessageRow => ({
    id,
    conversation_id: "c",
    sender_id: "s",
    sender_device_id: null,
    reply_to_id: null,
    edited_at: null,
    deleted_at: null,
    created_at: "2026-01-01T00:00:00+00:00",
    ciphertext: toPgHex(new Uint8Array(20)),
    nonce: toPgHex(new Uint8Array(24)),
    key_version: 1,
    ...over,
  });

  it("asks for the newest 100 and gives them oldest first", async () => {
    const { client, calls } = fakeSupabase(() => ({ data: [row("c"), row("b"), row("a")] }));
    const list = await fetchMessages(client, "conv");
    expect(list.map((m) => m.id)).toEqual(["a", "b", "c"]);
    expect(calls[0]!.filters).toEqual([
      ["eq", "conversation_id", "conv"],
      ["order", "created_at", { ascending: false }],
      ["limit", "", 100],
    ]);
  });

  it("fails the listing on a byte column that is not a hex literal", async () => {
    const { client } = fakeSupabase(() => ({ data: [row("a"), row("b", { nonce: "AAAA" })] }));
    await expect(fetchMessages(client, "conv")).rejects.toThrow("not a postgres hex literal");
  });
});

describe("rows of change events", () => {
  it.each([
    ["2026-03-01 10:30:00+00", "2026-03-01T10:30:00+00:00"],
    ["2026-03-01 10:30:00.1234+00", "2026-03-01T10:30:00.1234+00:00"],
    ["2026-03-01 12:00:00+05:30", "2026-03-01T12:00:00+05:30"],
    ["2026-03-01T10:30:00.5+00:00", "2026-03-01T10:30:00.5+00:00"],
    ["not a time", "not a time"],
  ])("the database's time text %s reads as the REST API gives it: %s", (text, rest) => {
    expect(restTimestamp(text)).toBe(rest);
  });

  it("hold the same message as the REST API's row of it", () => {
    const rest: MessageRow = {
      id: "m1",
      conversation_id: "c1",
      sender_id: "u1",
      sender_device_id: "d1",
      reply_to_id: "m0",
      edited_at: null,
      deleted_at: null,
      created_at: "2026-03-01T10:30:00.123456+00:00",
      ciphertext: toPgHex(Uint8Array.from([1, 2, 3])),
      nonce: toPgHex(Uint8Array.from([4, 5])),
      key_version: 2,
    };
    const change = { ...rest, created_at: "2026-03-01 10:30:00.123456+00" };
    expect(messageFromChange(change)).toEqual({
      id: "m1",
      conversationId: "c1",
      senderId: "u1",
      senderDeviceId: "d1",
      replyToId: "m0",
      editedAt: null,
      deletedAt: null,
      createdAt: rest.created_at,
      ciphertext: fromPgHex(rest.ciphertext),
      nonce: fromPgHex(rest.nonce),
      keyVersion: 2,
    });
    expect(messageFromChange({ ...change, key_version: "2" })).toBeNull();
    expect(messageFromChange({ ...change, sender_device_id: 5 })).toBeNull();
  });
});
