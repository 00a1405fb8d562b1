import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMessageCache } from "../lib/messages/messageCache";
import type { Message } from "../lib/messages/message";
import { openTestSqlite, type TestSqlite } from "../test/sqliteConnection";

// The edges of the hook: the backend client's channels, the message operations and the key store.
// The same hook runs against the real backend in the browser suites.

type Handler = (payload: { eventType: string; new: unknown; old: unknown }) => void;
interface FakeChannel {
  name: string;
  status?: (status: string) => void;
  handlers: { table: string; event: string; filter?: string; handler: Handler }[];
  removed: boolean;
}

const backend = vi.hoisted(() => ({
  channels: [] as FakeChannel[],
  rows: new Map<string, Message | "error">(),
  undecryptable: new Set<string>(),
  listing: [] as Message[],
  sendFails: null as Error | null,
  /** Holds each send until the test lets it go, when set. */
  sendGate: null as Promise<void> | null,
  sent: [] as { conversationId: string; plaintext: string; replyToId?: string | null }[],
  /** What the backend holds before the newest page, oldest first. */
  older: [] as Message[],
  olderFails: false,
}));

vi.mock("../lib/backend/supabaseClient", () => ({
  supabaseClient: {
    channel: (name: string) => {
      const channel: FakeChannel = { name, handlers: [], removed: false };
      backend.channels.push(channel);
      const api = {
        on: (_kind: string, spec: { table: string; event: string; filter?: string }, handler: Handler) => {
          channel.handlers.push({ ...spec, handler });
          return api;
        },
        subscribe: (status?: (status: string) => void) => {
          channel.status = status;
          return api;
        },
        channel,
      };
      return api;
    },
    removeChannel: async (api: { channel: FakeChannel }) => {
      api.channel.removed = true;
    },
  },
}));

// Whether the backend is reachable, as the page's connection watcher says.
const connection = vi.hoisted(() => ({ current: { connected: true, restoredAt: null as number | null } }));
vi.mock("./useBackendConnection", () => ({ useBackendConnection: () => connection.current }));

vi.mock("../lib/devices/devices", () => ({ loadDevicePrivateKey: async () => new Uint8Array(32).fill(7) }));
vi.mock("../lib/secretStore", () => ({ secretStore: {} }));
vi.mock("../lib/messages/decryptWorkerClient", () => ({ decryptBatch: async () => [] }));

vi.mock("../lib/messages/messageCrypto", async (importOriginal) => ({
  messageFromChange: (await importOriginal<typeof import("../lib/messages/messageCrypto")>())
    .messageFromChange,
  fetchMessages: vi.fn(async () => backend.listing.map((m) => ({ ...m }))),
  fetchMessage: vi.fn(),
  decryptMessages: vi.fn(async ({ messages }: { messages: Message[] }) =>
    messages.map((m) => ({ ...m, plaintext: backend.undecryptable.has(m.id) ? null : `text of ${m.id}` })),
  ),
  sendMessage: vi.fn(
    async (options: { conversationId: string; plaintext: string; replyToId?: string | null }) => {
      if (backend.sendGate) await backend.sendGate;
      if (backend.sendFails) throw backend.sendFails;
      backend.sent.push(options);
      return row(`sent-${backend.sent.length}`, options.conversationId);
    },
  ),
}));

vi.mock("../lib/messages/history", async (importOriginal) => {
  const real = await importOriginal<typeof import("../lib/messages/history")>();
  return {
    ...real,
    // The page before the list's first message, as the backend pages it.
    fetchOlderMessages: vi.fn(async (_client: unknown, _conversationId: string, held: Message[]) => {
      if (backend.olderFails) throw new Error("Failed to fetch");
      const first = held[0];
      const before = backend.older.filter((m) => !first || m.createdAt < first.createdAt);
      return before.slice(-real.historyPageSize).map((m) => ({ ...m }));
    }),
  };
});

// The cache is a real SQLite where a test opens one; elsewhere there is no database, as in a
// plain browser.
const localCache = vi.hoisted(() => ({
  current: null as import("../lib/messages/messageCache").MessageCache | null,
}));
vi.mock("../lib/messages/messageCache", async (importOriginal) => {
  const real = await importOriginal<typeof import("../lib/messages/messageCache")>();
  const none = real.createMessageCache(async () => null);
  const cache = () => localCache.current ?? none;
  return {
    ...real,
    loadCachedMessages: (...args: Parameters<typeof real.loadCachedMessages>) =>
      cache().loadCachedMessages(...args),
    persistMessages: (...args: Parameters<typeof real.persistMessages>) => cache().persistMessages(...args),
    deleteCachedMessage: (id: string) => cache().deleteCachedMessage(id),
    searchCachedMessages: (...args: Parameters<typeof real.searchCachedMessages>) =>
      cache().searchCachedMessages(...args),
    loadCachedMessagesBefore: (...args: Parameters<typeof real.loadCachedMessagesBefore>) =>
      cache().loadCachedMessagesBefore(...args),
    pruneCache: () => cache().pruneCache(),
  };
});

vi.mock("../lib/messages/sendWithFiles", () => ({
  sendMessageWithFiles: vi.fn(async (options: { conversationId: string; text: string }) =>
    row("with-file", options.conversationId),
  ),
}));

const crypto = await import("../lib/messages/messageCrypto");
const files = await import("../lib/messages/sendWithFiles");
const outbox = await import("../lib/messages/outbox");
const { useMessages, insertFlushMs } = await import("./useMessages");

function row(id: string, conversationId = "c1", over: Partial<Message> = {}): Message {
  return {
    id,
    conversationId,
    senderId: "peer",
    senderDeviceId: "pd",
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    createdAt: "2026-03-01T10:00:00+00:00",
    keyVersion: 1,
    ...over,
  };
}

const conv = (name = "conv:c1") => backend.channels.filter((c) => c.name === name && !c.removed).at(-1)!;
function emit(channel: FakeChannel, table: string, eventType: string, record: unknown) {
  for (const h of channel.handlers) {
    if (h.table === table && (h.event === "*" || h.event === eventType)) {
      h.handler({
        eventType,
        new: eventType === "DELETE" ? {} : record,
        old: eventType === "DELETE" ? record : {},
      });
    }
  }
}

async function mount(conversationId = "c1") {
  const hook = renderHook(
    (props: { conversationId: string }) => useMessages({ ...props, userId: "me", deviceId: "dev" }),
    {
      initialProps: { conversationId },
    },
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  return hook;
}

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T12:00:00.000Z"));
  backend.channels.length = 0;
  backend.rows.clear();
  backend.undecryptable.clear();
  backend.listing = [row("a"), row("b")];
  backend.sendFails = null;
  backend.sendGate = null;
  backend.sent.length = 0;
  backend.older = [];
  backend.olderFails = false;
  connection.current = { connected: true, restoredAt: null };
  vi.mocked(crypto.fetchMessages).mockClear();
  vi.mocked(crypto.fetchMessage).mockReset();
  vi.mocked(crypto.fetchMessage).mockImplementation(async (_client, id) => {
    const found = backend.rows.get(id);
    if (found === "error") throw new Error("refetch broke");
    return found ? { ...found } : null;
  });
  for (const item of [...outbox.outboxFor("c1"), ...outbox.outboxFor("c2")]) {
    outbox.removeOutboxItem(item.conversationId, item.id);
  }
});
afterEach(() => {
  vi.useRealTimers();
});

describe("loading", () => {
  it("shows the newest messages decrypted, on the conversation's channel", async () => {
    const { result } = await mount();
    expect(result.current.loading).toBe(false);
    expect(result.current.messages.map((m) => [m.id, m.plaintext])).toEqual([
      ["a", "text of a"],
      ["b", "text of b"],
    ]);
    expect(conv().handlers.map((h) => [h.table, h.event, h.filter])).toEqual([
      ["messages", "*", "conversation_id=eq.c1"],
      ["conversation_keys", "INSERT", "conversation_id=eq.c1"],
    ]);
  });

  it("a failed load keeps the shown list and reports the failure", async () => {
    const { result } = await mount();
    vi.mocked(crypto.fetchMessages).mockRejectedValueOnce(new Error("backend down"));
    await act(() => result.current.refresh());
    expect(result.current.messages).toHaveLength(2);
    expect(result.current.error).toBe("backend down");
  });

  it("switching conversations empties the list at once and closes the old channel", async () => {
    const hook = await mount();
    let release: () => void = () => undefined;
    vi.mocked(crypto.fetchMessages).mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve([row("x", "c2")]))),
    );
    hook.rerender({ conversationId: "c2" });
    expect(hook.result.current.messages).toEqual([]);
    expect(hook.result.current.loading).toBe(true);
    await advance(0);
    expect(conv("conv:c1")).toBeUndefined();
    release();
    await advance(0);
    expect(hook.result.current.messages.map((m) => m.id)).toEqual(["x"]);
  });
});

describe("the local cache", () => {
  let db: TestSqlite;
  beforeEach(() => {
    db = openTestSqlite();
    localCache.current = createMessageCache(async () => db);
  });
  afterEach(() => {
    localCache.current = null;
    db.close();
  });
  const cachedIds = (conversationId = "c1") =>
    (
      db.raw.all("SELECT id FROM messages WHERE conversation_id = ? ORDER BY created_at, id", [
        conversationId,
      ]) as {
        id: string;
      }[]
    ).map((r) => r.id);
  const seed = (conversationId: string, ids: string[]) =>
    localCache.current!.persistMessages(
      conversationId,
      ids.map((id) => ({ ...row(id, conversationId), plaintext: `cached ${id}` })),
    );

  it("shows the cached messages until the backend's replace them, then keeps those", async () => {
    await seed("c1", ["old", "a"]);
    let release: () => void = () => undefined;
    vi.mocked(crypto.fetchMessages).mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve(backend.listing.map((m) => ({ ...m }))))),
    );
    const { result } = await mount();
    expect(result.current.loading).toBe(false);
    expect(result.current.messages.map((m) => m.plaintext)).toEqual(["cached old", "cached a"]);
    release();
    await advance(0);
    expect(result.current.messages.map((m) => m.plaintext)).toEqual(["text of a", "text of b"]);
    // The cache keeps what it had beyond the load, with the load's texts.
    expect(cachedIds()).toEqual(["a", "b", "old"]);
    expect(await localCache.current!.searchCachedMessages("c1", "text")).toHaveLength(2);
  });

  it("a backend that cannot be reached leaves the cached list with the failure", async () => {
    await seed("c1", ["x", "y"]);
    vi.mocked(crypto.fetchMessages).mockRejectedValueOnce(new Error("Failed to fetch"));
    const { result } = await mount();
    expect(result.current.messages.map((m) => m.id)).toEqual(["x", "y"]);
    expect(result.current.error).toBe("Failed to fetch");
    expect(result.current.loading).toBe(false);
  });

  it("never shows a conversation's cache in another one", async () => {
    await seed("c2", ["other"]);
    let release: () => void = () => undefined;
    vi.mocked(crypto.fetchMessages).mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve([]))),
    );
    const hook = await mount("c2");
    expect(hook.result.current.messages.map((m) => m.id)).toEqual(["other"]);
    hook.rerender({ conversationId: "c1" });
    expect(hook.result.current.messages).toEqual([]);
    await advance(0);
    expect(hook.result.current.messages.map((m) => m.id)).toEqual(["a", "b"]);
    release();
  });

  const cachedTexts = () =>
    db.raw.all("SELECT id, plaintext, deleted_at FROM messages ORDER BY id") as {
      id: string;
      plaintext: string | null;
      deleted_at: string | null;
    }[];

  it("takes every message the list shows as shown: live, own, edited; deletions without their text", async () => {
    const { result } = await mount();
    backend.rows.set("n", row("n"));
    emit(conv(), "messages", "INSERT", { id: "n" });
    await advance(insertFlushMs);
    act(() => void result.current.send("mine"));
    await advance(0);
    backend.rows.set("b", row("b", "c1", { editedAt: "2026-03-01T10:05:00Z" }));
    backend.undecryptable.clear();
    emit(conv(), "messages", "UPDATE", { id: "b", edited_at: "2026-03-01T10:05:00Z", deleted_at: null });
    emit(conv(), "messages", "UPDATE", { id: "a", deleted_at: "2026-03-01T11:00:00Z", edited_at: null });
    emit(conv(), "messages", "DELETE", { id: "n" });
    await advance(0);
    expect(cachedTexts()).toEqual([
      { id: "a", plaintext: null, deleted_at: "2026-03-01T11:00:00Z" },
      { id: "b", plaintext: "text of b", deleted_at: null },
      { id: "sent-1", plaintext: "mine", deleted_at: null },
    ]);
    expect(await localCache.current!.searchCachedMessages("c1", "text")).toEqual([
      expect.objectContaining({ id: "b" }),
    ]);
  });

  it("pages in older messages from the cache when the backend cannot be read", async () => {
    await seed("c1", ["o1", "o2"]);
    db.raw.run("UPDATE messages SET created_at = '2026-03-01T09:00:00+00:00'");
    backend.older = [row("o1", "c1", { createdAt: "2026-03-01T09:00:00+00:00" })];
    const { result } = await mount();
    expect(result.current.messages.map((m) => m.id)).toEqual(["a", "b"]);
    backend.olderFails = true;
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await act(async () => void (await result.current.loadOlder()));
    expect(result.current.messages.map((m) => [m.id, m.plaintext])).toEqual([
      ["o1", "cached o1"],
      ["o2", "cached o2"],
      ["a", "text of a"],
      ["b", "text of b"],
    ]);
  });

  it("prunes once per mount to the newest per conversation", async () => {
    const many = Array.from({ length: 1003 }, (_, i) => ({
      ...row(`m${i}`, "c3", { createdAt: new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString() }),
      plaintext: "x",
    }));
    await localCache.current!.persistMessages("c3", many);
    await mount();
    expect(cachedIds("c3")).toHaveLength(1000);
    expect(cachedIds("c3")[0]).toBe("m3");
  });
});

describe("live inserts", () => {
  it.each([
    [4, 1, 0],
    [3, 0, 3],
  ])("%d inserts within 250 ms cause %d full loads and %d refetches", async (inserts, loads, refetches) => {
    await mount();
    const before = vi.mocked(crypto.fetchMessages).mock.calls.length;
    for (let i = 0; i < inserts; i++) {
      backend.rows.set(`n${i}`, row(`n${i}`));
      emit(conv(), "messages", "INSERT", { id: `n${i}` });
      await advance(50);
    }
    await advance(insertFlushMs);
    expect(vi.mocked(crypto.fetchMessages).mock.calls.length - before).toBe(loads);
    expect(vi.mocked(crypto.fetchMessage).mock.calls.length).toBe(refetches);
  });

  it("appends a refetched insert once, also when the send path added it first", async () => {
    const { result } = await mount();
    backend.rows.set("n", row("n"));
    emit(conv(), "messages", "INSERT", { id: "n" });
    emit(conv(), "messages", "INSERT", { id: "a" });
    await advance(insertFlushMs);
    expect(result.current.messages.map((m) => m.id)).toEqual(["a", "b", "n"]);
    expect(vi.mocked(crypto.fetchMessage).mock.calls.map((c) => c[1])).toEqual(["n"]);
  });

  /** The times, from the flush, at which the row was fetched again. */
  async function fetchTimes(id: string): Promise<number[]> {
    const start = Date.now();
    const times: number[] = [];
    vi.mocked(crypto.fetchMessage).mockImplementation(async (_c, messageId) => {
      times.push(Date.now() - start);
      const r = backend.rows.get(messageId);
      return r && r !== "error" ? { ...r } : null;
    });
    emit(conv(), "messages", "INSERT", { id });
    await advance(insertFlushMs + 10_000);
    return times.map((t) => t - insertFlushMs);
  }

  it("a row that never shows is fetched six times, 120 ms more apart each time, then dropped", async () => {
    const { result } = await mount();
    expect(await fetchTimes("ghost")).toEqual([0, 120, 360, 720, 1200, 1800]);
    expect(result.current.messages.map((m) => m.id)).toEqual(["a", "b"]);
  });

  it("a row that stays undecryptable is fetched six times, 200 ms more apart, then shown without text", async () => {
    const { result } = await mount();
    backend.rows.set("locked", row("locked"));
    backend.undecryptable.add("locked");
    expect(await fetchTimes("locked")).toEqual([0, 200, 600, 1200, 2000, 3000]);
    expect(result.current.messages.at(-1)).toMatchObject({ id: "locked", plaintext: null });
  });

  it("a refetch error drops the insert", async () => {
    const { result } = await mount();
    backend.rows.set("bad", "error");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    emit(conv(), "messages", "INSERT", { id: "bad" });
    await advance(insertFlushMs + 5_000);
    expect(warn).toHaveBeenCalledWith("handleInsert refetch failed", expect.any(Error));
    expect(vi.mocked(crypto.fetchMessage)).toHaveBeenCalledTimes(1);
    expect(result.current.messages).toHaveLength(2);
    warn.mockRestore();
  });

  it("unmounting drops queued inserts and closes the channel", async () => {
    const hook = await mount();
    const channel = conv();
    emit(channel, "messages", "INSERT", { id: "late" });
    hook.unmount();
    await advance(insertFlushMs + 1000);
    expect(vi.mocked(crypto.fetchMessage)).not.toHaveBeenCalled();
    expect(channel.removed).toBe(true);
  });
});

describe("live inserts that carry their row", () => {
  /** A new row as a change event carries it: byte columns as hex, the database's own time text. */
  const changeRow = (id: string, createdAt = "2026-03-01 10:30:00.123456+00") => ({
    id,
    conversation_id: "c1",
    sender_id: "peer",
    sender_device_id: "pd",
    reply_to_id: null,
    edited_at: null,
    deleted_at: null,
    created_at: createdAt,
    ciphertext: "\\x51564d32aabbcc",
    nonce: "\\x00112233",
    key_version: 1,
  });

  it("shows at once, opened from the event, without reading the table", async () => {
    const { result } = await mount();
    const before = vi.mocked(crypto.fetchMessages).mock.calls.length;
    emit(conv(), "messages", "INSERT", changeRow("n"));
    await advance(0);
    expect(result.current.messages.at(-1)).toMatchObject({
      id: "n",
      plaintext: "text of n",
      createdAt: "2026-03-01T10:30:00.123456+00:00",
      ciphertext: Uint8Array.from([0x51, 0x56, 0x4d, 0x32, 0xaa, 0xbb, 0xcc]),
    });
    expect(vi.mocked(crypto.fetchMessage)).not.toHaveBeenCalled();
    expect(vi.mocked(crypto.fetchMessages).mock.calls.length).toBe(before);
  });

  it("a burst opens in one batch and keeps time order; one already shown is not opened again", async () => {
    const { result } = await mount();
    const decrypted = vi.mocked(crypto.decryptMessages).mock.calls.length;
    emit(conv(), "messages", "INSERT", changeRow("late", "2026-03-01 10:31:00+00"));
    emit(conv(), "messages", "INSERT", changeRow("early", "2026-03-01 10:30:00+00"));
    emit(conv(), "messages", "INSERT", changeRow("a"));
    await advance(0);
    expect(vi.mocked(crypto.decryptMessages).mock.calls.length - decrypted).toBe(1);
    expect(
      vi
        .mocked(crypto.decryptMessages)
        .mock.calls.at(-1)![0]
        .messages.map((m) => m.id),
    ).toEqual(["late", "early"]);
    expect(result.current.messages.map((m) => m.id)).toEqual(["a", "b", "early", "late"]);
  });

  it("one this device cannot open yet is read again from the table until it opens", async () => {
    const { result } = await mount();
    backend.undecryptable.add("locked");
    backend.rows.set("locked", row("locked"));
    emit(conv(), "messages", "INSERT", changeRow("locked"));
    await advance(insertFlushMs);
    expect(result.current.messages.map((m) => m.id)).toEqual(["a", "b"]);
    backend.undecryptable.clear();
    await advance(200);
    expect(vi.mocked(crypto.fetchMessage).mock.calls.map((c) => c[1])).toEqual(["locked", "locked"]);
    expect(result.current.messages.at(-1)).toMatchObject({ id: "locked", plaintext: "text of locked" });
  });

  it("more than three that cannot be opened yet cause one full load, as bare inserts do", async () => {
    await mount();
    const before = vi.mocked(crypto.fetchMessages).mock.calls.length;
    for (const id of ["l1", "l2", "l3", "l4"]) {
      backend.undecryptable.add(id);
      emit(conv(), "messages", "INSERT", changeRow(id));
    }
    await advance(insertFlushMs);
    expect(vi.mocked(crypto.fetchMessages).mock.calls.length - before).toBe(1);
    expect(vi.mocked(crypto.fetchMessage)).not.toHaveBeenCalled();
  });

  it.each([
    ["lacks a column", (r: Record<string, unknown>) => delete r.nonce],
    ["has bytes that are no byte text", (r: Record<string, unknown>) => (r.ciphertext = 7)],
    ["belongs to another conversation", (r: Record<string, unknown>) => (r.conversation_id = "c2")],
  ])("an event whose row %s is read from the table instead", async (_name, spoil) => {
    const { result } = await mount();
    backend.rows.set("n", row("n"));
    const r: Record<string, unknown> = changeRow("n");
    spoil(r);
    emit(conv(), "messages", "INSERT", r);
    await advance(insertFlushMs);
    expect(vi.mocked(crypto.fetchMessage).mock.calls.map((c) => c[1])).toEqual(["n"]);
    expect(result.current.messages.at(-1)).toMatchObject({ id: "n", plaintext: "text of n" });
  });
});

describe("live edits, deletions and keys", () => {
  it("an update that only deletes patches the message without a refetch", async () => {
    const { result } = await mount();
    emit(conv(), "messages", "UPDATE", { id: "a", deleted_at: "2026-03-01T11:00:00Z", edited_at: null });
    await advance(1000);
    expect(result.current.messages[0]).toMatchObject({
      id: "a",
      deletedAt: "2026-03-01T11:00:00Z",
      plaintext: "text of a",
    });
    expect(vi.mocked(crypto.fetchMessage)).not.toHaveBeenCalled();
  });

  it("an edit refetches the row and replaces the message", async () => {
    const { result } = await mount();
    backend.rows.set("b", row("b", "c1", { editedAt: "2026-03-01T10:05:00Z", keyVersion: 2 }));
    act(() =>
      emit(conv(), "messages", "UPDATE", { id: "b", edited_at: "2026-03-01T10:05:00Z", deleted_at: null }),
    );
    expect(result.current.messages[1]!.editedAt).toBe("2026-03-01T10:05:00Z");
    await advance(0);
    expect(result.current.messages[1]).toMatchObject({ keyVersion: 2, plaintext: "text of b" });
  });

  it("a deletion event removes the message", async () => {
    const { result } = await mount();
    emit(conv(), "messages", "DELETE", { id: "a" });
    await advance(0);
    expect(result.current.messages.map((m) => m.id)).toEqual(["b"]);
  });

  it.each([
    ["this device", "dev", 1],
    ["another device", "other", 0],
  ])("a key for %s (%s) reloads %d times", async (_name, recipient, loads) => {
    await mount();
    const before = vi.mocked(crypto.fetchMessages).mock.calls.length;
    emit(conv(), "conversation_keys", "INSERT", { recipient_device_id: recipient });
    await advance(0);
    expect(vi.mocked(crypto.fetchMessages).mock.calls.length - before).toBe(loads);
  });

  it("catches up at once after a failed load, whatever the 30 s gate says", async () => {
    await mount();
    const loads = () => vi.mocked(crypto.fetchMessages).mock.calls.length;
    const before = loads();
    vi.mocked(crypto.fetchMessages).mockRejectedValueOnce(new Error("Failed to fetch"));
    window.dispatchEvent(new Event("online"));
    await advance(0);
    backend.listing = [row("a"), row("b"), row("late")];
    await advance(1_000);
    window.dispatchEvent(new Event("online"));
    await advance(0);
    expect(loads() - before).toBe(2);
    await advance(1_000);
    window.dispatchEvent(new Event("online"));
    await advance(0);
    expect(loads() - before).toBe(2);
  });
  it("catches up when the page becomes visible or the network returns, at most every 30 s", async () => {
    await mount();
    const loads = () => vi.mocked(crypto.fetchMessages).mock.calls.length;
    const before = loads();
    window.dispatchEvent(new Event("online"));
    document.dispatchEvent(new Event("visibilitychange"));
    await advance(29_000);
    window.dispatchEvent(new Event("online"));
    await advance(0);
    expect(loads() - before).toBe(1);
    await advance(1_000);
    window.dispatchEvent(new Event("online"));
    await advance(0);
    expect(loads() - before).toBe(2);
    expect(backend.channels.filter((c) => c.name === "conv:c1" && !c.removed)).toHaveLength(1);
  });
});

// A change reaches the channel only once it has joined: a message inserted after a load read the
// table and before the join completed is in neither, unless the join loads again.
describe("loads and joins", () => {
  const loads = () => vi.mocked(crypto.fetchMessages).mock.calls.length;
  const ids = (messages: Message[]) => messages.map((m) => m.id);
  const join = () => act(() => conv().status?.("SUBSCRIBED"));
  const insertUnheard = () => {
    backend.listing = [...backend.listing, row("late")];
  };

  it.each([
    {
      name: "the first join after the first load",
      arrange: async () => mount(),
    },
    {
      name: "the first join after a failed first load",
      arrange: async () => {
        vi.mocked(crypto.fetchMessages).mockRejectedValueOnce(new Error("Failed to fetch"));
        const hook = await mount();
        expect(hook.result.current.error).toBe("Failed to fetch");
        return hook;
      },
    },
    {
      name: "a join again after the connection dropped",
      arrange: async () => {
        const hook = await mount();
        join();
        await advance(0);
        act(() => conv().status?.("CHANNEL_ERROR"));
        return hook;
      },
    },
    {
      name: "the first join of the channel a catch-up opened again",
      arrange: async () => {
        const hook = await mount();
        join();
        await advance(0);
        window.dispatchEvent(new Event("online"));
        await advance(0);
        return hook;
      },
    },
  ])("$name loads what came in before it, once", async ({ arrange }) => {
    const { result } = await arrange();
    insertUnheard();
    const before = loads();
    join();
    await advance(0);
    expect(loads() - before).toBe(1);
    expect(ids(result.current.messages)).toEqual(["a", "b", "late"]);
    expect(result.current.error).toBeNull();
  });

  it("a join while the first load runs loads once more after it", async () => {
    let answer!: (rows: Message[]) => void;
    vi.mocked(crypto.fetchMessages).mockImplementationOnce(
      () => new Promise<Message[]>((resolve) => (answer = resolve)),
    );
    const { result } = await mount();
    const read = backend.listing.map((m) => ({ ...m }));
    insertUnheard();
    join();
    join();
    await advance(0);
    expect(loads()).toBe(1);
    answer(read);
    await advance(0);
    expect(loads()).toBe(2);
    expect(ids(result.current.messages)).toEqual(["a", "b", "late"]);
  });

  // The load read the table before these changes; its answer must not undo them.
  it.each([
    {
      change: "a message that arrives",
      live: () => {
        backend.rows.set("n", row("n"));
        emit(conv(), "messages", "INSERT", { id: "n" });
      },
      shows: ["a", "b", "n"],
    },
    {
      change: "a message that is deleted",
      live: () => emit(conv(), "messages", "DELETE", { id: "a" }),
      shows: ["b"],
    },
    {
      change: "an edit",
      live: () => {
        const edit = { edited_at: "2026-03-01T10:05:00Z", deleted_at: null };
        backend.rows.set("b", row("b", "c1", { editedAt: edit.edited_at, keyVersion: 2 }));
        emit(conv(), "messages", "UPDATE", { id: "b", ...edit });
      },
      shows: ["a", "b"],
      edited: "2026-03-01T10:05:00Z",
    },
  ])("$change while the join's load is out stays so after its answer", async ({ live, shows, edited }) => {
    const { result } = await mount();
    let answer!: (rows: Message[]) => void;
    vi.mocked(crypto.fetchMessages).mockImplementationOnce(
      () => new Promise<Message[]>((resolve) => (answer = resolve)),
    );
    const read = backend.listing.map((m) => ({ ...m }));
    join();
    await advance(0);
    act(live);
    await advance(insertFlushMs + 50);
    answer(read);
    await advance(0);
    expect(ids(result.current.messages)).toEqual(shows);
    if (edited) expect(result.current.messages.find((m) => m.id === "b")?.editedAt).toBe(edited);
  });

  it("a join that finds nothing new keeps the shown list as it is", async () => {
    const { result } = await mount();
    const shown = result.current.messages;
    join();
    await advance(0);
    expect(loads()).toBe(2);
    expect(result.current.messages).toBe(shown);
  });
});

describe("sending", () => {
  it("appends the sent text once, even when the live insert came first", async () => {
    const { result } = await mount();
    await act(() => result.current.send("  hello  ", [], "a"));
    expect(backend.sent).toEqual([expect.objectContaining({ plaintext: "hello", replyToId: "a" })]);
    emit(conv(), "messages", "INSERT", { id: "sent-1" });
    await advance(insertFlushMs);
    expect(result.current.messages.filter((m) => m.id === "sent-1")).toEqual([
      expect.objectContaining({ plaintext: "hello" }),
    ]);
  });

  it.each([
    ["/tempmsg 2 boom", '{"v":1,"type":"text","text":"boom","attachments":[],"expireMs":5000}'],
    ["/TEMPMSG 99999  later ", '{"v":1,"type":"text","text":"later","attachments":[],"expireMs":3600000}'],
    ["/tempmsg x not a command", "/tempmsg x not a command"],
  ])("%j is sent as %s", async (typed, plaintext) => {
    const { result } = await mount();
    await act(() => result.current.send(typed));
    expect(backend.sent.map((s) => s.plaintext)).toEqual([plaintext]);
  });

  it("blank input sends nothing", async () => {
    const { result } = await mount();
    await act(() => result.current.send("   "));
    expect(backend.sent).toEqual([]);
  });

  it("a text is pending at once and goes; a failed one stays pending with the failure", async () => {
    const { result } = await mount();
    backend.sendFails = new Error("Failed to fetch");
    act(() => void result.current.send("/tempmsg 30 later", [], "a"));
    expect(result.current.pending).toEqual([
      expect.objectContaining({
        text: '{"v":1,"type":"text","text":"later","attachments":[],"expireMs":30000}',
        replyToId: "a",
        attempts: 0,
      }),
    ]);
    await advance(0);
    expect(result.current.pending).toEqual([
      expect.objectContaining({ attempts: 1, lastError: "Failed to fetch" }),
    ]);
  });

  it("texts go out one after another in the order entered, each once, also while sends are slow", async () => {
    const { result } = await mount();
    let open: () => void = () => undefined;
    backend.sendGate = new Promise<void>((resolve) => (open = resolve));
    act(() => {
      for (const text of ["slow one", "slow two", "fast three"]) void result.current.send(text);
    });
    expect(result.current.pending.map((p) => p.text)).toEqual(["slow one", "slow two", "fast three"]);
    await advance(5_000);
    expect(backend.sent).toEqual([]);
    backend.sendGate = null;
    open();
    await advance(0);
    expect(backend.sent.map((s) => s.plaintext)).toEqual(["slow one", "slow two", "fast three"]);
    expect(result.current.pending).toEqual([]);
    expect(result.current.messages.slice(-3).map((m) => m.plaintext)).toEqual([
      "slow one",
      "slow two",
      "fast three",
    ]);
  });

  it("a text with files waits for the texts entered before it", async () => {
    const { result } = await mount();
    let open: () => void = () => undefined;
    backend.sendGate = new Promise<void>((resolve) => (open = resolve));
    const order: string[] = [];
    act(() => void result.current.send("first"));
    const withFile = result.current.send("second", [new File(["x"], "x.txt")]).then(
      () => order.push("file"),
      () => order.push("file failed"),
    );
    await advance(0);
    expect(vi.mocked(files.sendMessageWithFiles)).not.toHaveBeenCalled();
    backend.sendGate = null;
    open();
    await advance(0);
    await withFile;
    expect(backend.sent.map((s) => s.plaintext)).toEqual(["first"]);
    expect(order).toEqual(["file"]);
  });
});

describe("the outbox worker", () => {
  it("retries a failed text with a growing wait until the backend takes it", async () => {
    const { result } = await mount();
    backend.sendFails = new Error("down");
    act(() => void result.current.send("one"));
    await advance(0);
    expect(result.current.pending[0]).toMatchObject({ attempts: 1, lastError: "down" });
    await advance(10_000);
    expect(result.current.pending[0]).toMatchObject({ attempts: 2 });
    backend.sendFails = null;
    await advance(10_000);
    expect(result.current.pending).toEqual([]);
    expect(backend.sent).toHaveLength(1);
    expect(result.current.messages.at(-1)!.plaintext).toContain('"text":"one"');
  });

  it("nothing overtakes a text that waits: after an outage all go out in the order written", async () => {
    const { result } = await mount();
    backend.sendFails = new Error("Failed to fetch");
    for (const text of ["offline 1", "offline 2", "offline 3", "offline 4"]) {
      act(() => void result.current.send(text));
      await advance(3_000);
    }
    // Only the first is tried while the backend is away.
    expect(result.current.pending.map((p) => p.attempts)).toEqual([expect.any(Number), 0, 0, 0]);
    backend.sendFails = null;
    await advance(70_000);
    expect(backend.sent.map((s) => s.plaintext)).toEqual([
      expect.stringContaining("offline 1"),
      expect.stringContaining("offline 2"),
      expect.stringContaining("offline 3"),
      expect.stringContaining("offline 4"),
    ]);
    // Each carries the time it was written, three seconds apart.
    const written = backend.sent.map((s) => Date.parse(JSON.parse(s.plaintext).writtenAt as string));
    expect(written.slice(1).map((t, i) => t - written[i]!)).toEqual([3_000, 3_000, 3_000]);
  });

  it("a text sent at once goes as it is; one that waited carries when it was written", async () => {
    const { result } = await mount();
    act(() => void result.current.send("quick"));
    await advance(0);
    backend.sendFails = new Error("down");
    act(() => void result.current.send("late"));
    await advance(0);
    backend.sendFails = null;
    await advance(10_000);
    expect(backend.sent.map((s) => s.plaintext)).toEqual([
      "quick",
      JSON.stringify({
        v: 1,
        type: "text",
        text: "late",
        attachments: [],
        writtenAt: "2026-03-01T12:00:00.000Z",
      }),
    ]);
    expect(result.current.messages.at(-1)).toMatchObject({ id: "sent-2" });
  });

  it("the connection coming back sends what waits at once, whatever its wait", async () => {
    const hook = await mount();
    backend.sendFails = new Error("Failed to fetch");
    act(() => void hook.result.current.send("one"));
    await advance(0);
    for (let i = 0; i < 4; i++) await advance(40_000);
    expect(hook.result.current.pending[0]!.attempts).toBeGreaterThan(3);
    backend.sendFails = null;
    connection.current = { connected: true, restoredAt: Date.now() };
    hook.rerender({ conversationId: "c1" });
    await advance(0);
    expect(backend.sent).toHaveLength(1);
    expect(hook.result.current.pending).toEqual([]);
  });

  it("pauses while the browser is offline and runs at once when it is back", async () => {
    const online = vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    const { result } = await mount();
    act(() => void result.current.send("one"));
    await advance(30_000);
    expect(backend.sent).toEqual([]);
    online.mockReturnValue(true);
    window.dispatchEvent(new Event("online"));
    await advance(0);
    expect(backend.sent).toHaveLength(1);
    online.mockRestore();
  });

  it("a refused text shows the reason at once and waits for the user, holding back nothing", async () => {
    const { result } = await mount();
    backend.sendFails = Object.assign(new Error('violates check constraint "messages_ciphertext_check"'), {
      code: "23514",
    });
    act(() => void result.current.send("huge"));
    act(() => void result.current.send("after it"));
    await advance(0);
    expect(result.current.pending).toEqual([
      expect.objectContaining({ text: "huge", refused: true, lastError: "message too large", attempts: 1 }),
      expect.objectContaining({ text: "after it", refused: true }),
    ]);
    backend.sendFails = null;
    await advance(120_000);
    expect(backend.sent).toEqual([]);
    act(() => result.current.retryPending(result.current.pending[1]!.id));
    await advance(0);
    expect(backend.sent.map((s) => s.plaintext)).toEqual([expect.stringContaining('"text":"after it"')]);
    act(() => result.current.cancelPending(result.current.pending[0]!.id));
    expect(result.current.pending).toEqual([]);
  });

  it("works only the open conversation's items, each sent to its own conversation", async () => {
    outbox.enqueueOutbox({ conversationId: "c2", text: "for c2", replyToId: null, error: "x" });
    await mount("c1");
    await advance(20_000);
    expect(backend.sent).toEqual([]);
    expect(outbox.outboxFor("c2")).toHaveLength(1);
  });
});

describe("older messages", () => {
  const older = (n: number) =>
    Array.from({ length: n }, (_, i) =>
      row(`o${String(i).padStart(3, "0")}`, "c1", {
        createdAt: new Date(Date.parse("2026-03-01T09:00:00Z") + i * 1000).toISOString(),
      }),
    );

  it("come in a page at a time until the first, and a later load of the newest keeps them", async () => {
    const all = older(250);
    backend.listing = all.slice(150);
    backend.older = all.slice(0, 150);
    const { result } = await mount();
    expect(result.current.hasOlder).toBe(true);
    await act(async () => void (await result.current.loadOlder()));
    expect(result.current.messages[0]!.id).toBe("o050");
    await act(async () => void (await result.current.loadOlder()));
    expect(result.current.messages[0]!.id).toBe("o000");
    expect(result.current.hasOlder).toBe(false);
    // A new message pushes the oldest of the newest hundred out of the backend's answer.
    const late = row("late", "c1", { createdAt: "2026-03-01T11:00:00Z" });
    backend.listing = [...all.slice(151), late];
    window.dispatchEvent(new Event("online"));
    await advance(0);
    expect(result.current.messages.map((m) => m.id)).toEqual([...all.map((m) => m.id), "late"]);
  });

  it("reveal loads the history down to a message known from elsewhere", async () => {
    backend.listing = [...older(300).slice(200)];
    backend.older = older(200);
    const { result } = await mount();
    let found = false;
    await act(async () => {
      found = await result.current.reveal(older(300)[20]!);
    });
    expect(found).toBe(true);
    expect(result.current.messages[0]!.id).toBe("o000");
    expect(result.current.messages).toHaveLength(300);
  });
});
