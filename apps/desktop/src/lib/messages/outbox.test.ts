import { describe, expect, it } from "vitest";
import {
  createOutboxStore,
  isHeldOutboxItem,
  isOutboxItemDue,
  outboxBackoffSeconds,
  outboxStorageKey,
  type OutboxState,
} from "./outbox";

function memoryStorage(initial?: string) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(outboxStorageKey, initial);
  return {
    data,
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
  };
}

function setup(initial?: string) {
  const storage = memoryStorage(initial);
  let clock = Date.parse("2026-03-01T10:00:00.000Z");
  let ids = 0;
  const store = createOutboxStore({ storage, now: () => clock, randomId: () => `id${++ids}` });
  return {
    storage,
    store,
    advance: (ms: number) => (clock += ms),
    now: () => clock,
    stored: () => JSON.parse(storage.data.get(outboxStorageKey) ?? "null") as unknown,
  };
}

describe("outbox back-off", () => {
  it("waits 2, 4, 8, 16, 32, then 60 s after each failure, and keeps trying", () => {
    const { store, now } = setup();
    const item = store.enqueue({ conversationId: "c", text: "hi", replyToId: null, error: "offline" });
    expect(isOutboxItemDue(item, now())).toBe(true);
    const delays: number[] = [];
    for (let i = 0; i < 10; i++) {
      const bumped = store.bump("c", item.id, `failure ${i}`)!;
      delays.push((Date.parse(bumped.nextAttemptAt) - now()) / 1000);
      expect(isHeldOutboxItem(bumped)).toBe(false);
    }
    expect(delays).toEqual([2, 4, 8, 16, 32, 60, 60, 60, 60, 60]);
    expect(store.outboxFor("c")[0]).toMatchObject({ attempts: 10, lastError: "failure 9" });
  });

  it("a refused item is held with its reason until the user sends it again", () => {
    const { store, advance, now } = setup();
    const first = store.enqueue({ conversationId: "c", text: "1", replyToId: null, error: null });
    const second = store.enqueue({ conversationId: "c", text: "2", replyToId: null, error: null });
    const third = store.enqueue({ conversationId: "c", text: "3", replyToId: null, error: null });
    store.bump("c", first.id, "down");
    expect(store.refuse("c", second.id, "message too large")).toMatchObject({
      refused: true,
      attempts: 1,
      lastError: "message too large",
    });
    store.bump("c", third.id, "down");
    advance(1_000);
    // Sending the held one again makes it and everything before it due now; what follows waits.
    const released = store.release("c", second.id)!;
    expect(released).toMatchObject({ refused: false, lastError: null });
    const [a, b, c] = store.outboxFor("c");
    expect([a, b, c].map((i) => isOutboxItemDue(i!, now()))).toEqual([true, true, false]);
    expect(store.release("c", "local-missing")).toBeNull();
    expect(store.refuse("other", first.id, "x")).toBeNull();
  });

  it("is due again exactly when the delay has passed", () => {
    const { store, advance, now } = setup();
    const item = store.enqueue({ conversationId: "c", text: "hi", replyToId: null, error: null });
    for (let i = 0; i < 3; i++) store.bump("c", item.id, "x");
    const bumped = store.outboxFor("c")[0]!;
    expect(bumped.attempts).toBe(3);
    advance(7_999);
    expect(isOutboxItemDue(bumped, now())).toBe(false);
    advance(1);
    expect(isOutboxItemDue(bumped, now())).toBe(true);
  });

  it.each([
    [0, 1],
    [1, 2],
    [5, 32],
    [6, 60],
    [40, 60],
  ])("after %d attempts the delay is %d s", (attempts, seconds) => {
    expect(outboxBackoffSeconds(attempts)).toBe(seconds);
  });

  it("a bump with no error clears the shown error", () => {
    const { store } = setup();
    const item = store.enqueue({ conversationId: "c", text: "hi", replyToId: "r", error: "boom" });
    expect(store.bump("c", item.id, null)).toMatchObject({ attempts: 1, lastError: null, replyToId: "r" });
    expect(store.bump("c", "local-missing", "x")).toBeNull();
    expect(store.bump("other", item.id, "x")).toBeNull();
  });
});

describe("outbox store", () => {
  it("keeps items per conversation in order, writes every change and tells listeners", () => {
    const { store, stored } = setup();
    const seen: OutboxState[] = [];
    const stop = store.subscribe((s) => seen.push(s));
    expect(seen).toEqual([{}]);
    const a = store.enqueue({ conversationId: "c1", text: "a", replyToId: null, error: "e" });
    const b = store.enqueue({ conversationId: "c1", text: "b", replyToId: null, error: "e" });
    store.enqueue({ conversationId: "c2", text: "c", replyToId: null, error: "e" });
    expect(a).toMatchObject({
      id: "local-id1",
      conversationId: "c1",
      attempts: 0,
      lastError: "e",
      createdAt: "2026-03-01T10:00:00.000Z",
      nextAttemptAt: "2026-03-01T10:00:00.000Z",
    });
    expect(store.outboxFor("c1").map((i) => i.text)).toEqual(["a", "b"]);
    expect(seen).toHaveLength(4);
    expect(stored()).toEqual(seen[3]);

    store.remove("c1", a.id);
    store.remove("c1", b.id);
    expect(stored()).toEqual({ c2: [expect.objectContaining({ text: "c" })] });
    expect(store.outboxFor("c1")).toEqual([]);
    stop();
    store.remove("c2", store.outboxFor("c2")[0]!.id);
    expect(seen).toHaveLength(6);
    expect(stored()).toEqual({});
  });

  it("removing an unknown item writes nothing", () => {
    const { store, storage } = setup();
    store.enqueue({ conversationId: "c", text: "a", replyToId: null, error: null });
    const before = storage.data.get(outboxStorageKey);
    let calls = 0;
    store.subscribe(() => calls++);
    store.remove("c", "local-nope");
    store.remove("nope", "local-id1");
    expect(calls).toBe(1);
    expect(storage.data.get(outboxStorageKey)).toBe(before);
  });

  it("survives a storage that refuses writes, ahead of what is stored", () => {
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    };
    const store = createOutboxStore({ storage, now: () => 0, randomId: () => "x" });
    store.enqueue({ conversationId: "c", text: "a", replyToId: null, error: null });
    expect(store.outboxFor("c")).toHaveLength(1);
  });
});

describe("reading the stored outbox at start", () => {
  const item = (extra: Record<string, unknown> = {}) => ({
    id: "local-1",
    conversationId: "c",
    text: "t",
    createdAt: "2026-03-01T10:00:00.000Z",
    attempts: 2,
    nextAttemptAt: "2026-03-01T10:00:04.000Z",
    replyToId: null,
    lastError: "x",
    ...extra,
  });
  it.each<[string, string | undefined, unknown]>([
    ["nothing stored", undefined, {}],
    ["invalid JSON", "{", {}],
    ["not an object", "[1]", {}],
    ["null", "null", {}],
    ["a valid item stays as stored", JSON.stringify({ c: [item()] }), { c: [item()] }],
    [
      "an item without createdAt is dropped",
      JSON.stringify({ c: [item({ createdAt: undefined }), item({ id: "local-2" })] }),
      { c: [item({ id: "local-2" })] },
    ],
    ["an item with a numeric id is dropped", JSON.stringify({ c: [item({ id: 5 })] }), { c: [] }],
    ["non-objects in a list are dropped", JSON.stringify({ c: [null, "x", item()] }), { c: [item()] }],
    [
      "an entry that is not a list is dropped",
      JSON.stringify({ c: { id: "x" }, d: [item({ conversationId: "d" })] }),
      { d: [item({ conversationId: "d" })] },
    ],
  ])("%s", (_name, raw, expected) => {
    const { store } = setup(raw);
    let state: OutboxState = {};
    store.subscribe((s) => (state = s));
    expect(state).toEqual(expected);
  });
});
