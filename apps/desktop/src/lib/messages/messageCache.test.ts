// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { openTestSqlite, type TestSqlite } from "../../test/sqliteConnection";
import {
  buildMatchExpression,
  compactDelayMs,
  createMessageCache,
  type CacheableMessage,
  type SqlConnection,
} from "./messageCache";
import { ephemeralPayloadText } from "./payload";

const conv = "c1";

function message(n: number, text: string | null = `message number ${n}`, at?: string): CacheableMessage {
  return {
    id: `m-${String(n).padStart(5, "0")}`,
    senderId: "u1",
    senderDeviceId: null,
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    // One second apart, in order.
    createdAt: at ?? new Date(Date.UTC(2026, 0, 1) + n * 1000).toISOString(),
    plaintext: text,
  };
}

const range = (from: number, count: number, text?: (n: number) => string) =>
  Array.from({ length: count }, (_, i) => message(from + i, text?.(from + i)));

let open: TestSqlite[] = [];
afterEach(() => {
  for (const db of open) db.close();
  open = [];
  vi.restoreAllMocks();
});

function cacheOver(options?: { recursiveTriggers?: boolean }) {
  const db = openTestSqlite(options);
  open.push(db);
  return { db, cache: createMessageCache(async () => db) };
}

const count = (db: TestSqlite, table: string) =>
  (db.raw.get(`SELECT COUNT(*) AS n FROM ${table}`) as { n: number }).n;

describe("match expression", () => {
  it.each([
    ["hello", '"hello"*'],
    ["  hello   world ", '"hello"* AND "world"*'],
    ["don't", '"don"* AND "t"*'],
    ['say "hi"', '"say"* AND "hi"*'],
    ["e-mail: re^2", '"e"* AND "mail"* AND "re"* AND "2"*'],
    ["tab\there", '"tab"* AND "here"*'],
    ["Ünïcödé", '"Ünïcödé"*'],
    ["a*b (c) OR d", '"a*b"* AND "(c)"* AND "OR"* AND "d"*'],
    ["-", null],
    ["  ", null],
    [`"'"`, null],
    ["\u0001\u001f", null],
  ])("%j gives %j", (query, expected) => {
    expect(buildMatchExpression(query)).toBe(expected);
  });
});

describe.each([
  ["with recursive triggers (the shell)", true],
  ["without recursive triggers (plain SQLite)", false],
])("the cache %s", (_, recursiveTriggers) => {
  it("keeps exactly one index row per message when the same messages are saved again", async () => {
    const { db, cache } = cacheOver({ recursiveTriggers });
    const batch = range(1, 100);
    await cache.persistMessages(conv, batch);
    await cache.persistMessages(conv, batch);
    expect(count(db, "messages")).toBe(100);
    expect(count(db, "messages_fts")).toBe(100);
    const hits = await cache.searchCachedMessages(conv, "number 42");
    expect(hits.map((m) => m.id)).toEqual(["m-00042"]);
  });

  it("replaces a message's index row when its text changes, also to nothing", async () => {
    const { db, cache } = cacheOver({ recursiveTriggers });
    await cache.persistMessages(conv, [message(1, "first words")]);
    await cache.persistMessages(conv, [{ ...message(1, "second words"), editedAt: "2026-01-02T00:00:00Z" }]);
    expect(await cache.searchCachedMessages(conv, "first")).toEqual([]);
    expect((await cache.searchCachedMessages(conv, "second")).map((m) => m.editedAt)).toEqual([
      "2026-01-02T00:00:00Z",
    ]);
    await cache.persistMessages(conv, [message(1, null)]);
    expect(await cache.searchCachedMessages(conv, "second")).toEqual([]);
    expect(db.raw.all("SELECT plaintext FROM messages_fts")).toEqual([{ plaintext: "" }]);
    expect((await cache.loadCachedMessages(conv))[0]?.plaintext).toBeNull();
  });

  it.each([
    [1005, 1000, "m-00006"],
    [1000, 1000, "m-00001"],
  ])("prunes %i messages of a conversation to %i, with their index rows", async (total, kept, oldest) => {
    const { db, cache } = cacheOver({ recursiveTriggers });
    await cache.persistMessages(conv, range(1, total));
    await cache.persistMessages("c2", range(50_001, 3));
    await cache.pruneCache();
    const left = await cache.loadCachedMessages(conv, 2000);
    expect(left).toHaveLength(kept);
    expect(left[0]?.id).toBe(oldest);
    expect(await cache.loadCachedMessages("c2")).toHaveLength(3);
    expect(count(db, "messages_fts")).toBe(kept + 3);
    const hits = await cache.searchCachedMessages(conv, "number 3");
    expect(hits.some((m) => m.id === "m-00003")).toBe(total === kept);
  });

  it("removes a deleted message from the index", async () => {
    const { db, cache } = cacheOver({ recursiveTriggers });
    await cache.persistMessages(conv, range(1, 3));
    await cache.deleteCachedMessage("m-00002");
    expect(count(db, "messages_fts")).toBe(2);
    expect(await cache.searchCachedMessages(conv, "2")).toEqual([]);
  });
});

// What is left of a text anywhere in the database: rows, index rows, the index's own segments.
function traces(db: TestSqlite, word: string): string[] {
  const found: string[] = [];
  const bytes = new TextEncoder().encode(word);
  const holds = (blob: Uint8Array) => blob.some((_, at) => bytes.every((b, i) => blob[at + i] === b));
  for (const table of ["messages", "messages_fts_content", "messages_fts_data"]) {
    for (const row of db.raw.all(`SELECT * FROM ${table}`) as Record<string, unknown>[]) {
      for (const value of Object.values(row)) {
        const blob =
          value instanceof Uint8Array
            ? value
            : typeof value === "string"
              ? new TextEncoder().encode(value)
              : null;
        if (blob && holds(blob)) found.push(table);
      }
    }
  }
  return found;
}

describe("removed texts", () => {
  const at = (iso: string) => new Date(iso).getTime();
  afterEach(() => vi.useRealTimers());

  it("runs its connection with freed space overwritten", async () => {
    const { db, cache } = cacheOver();
    await cache.loadCachedMessages(conv);
    expect(db.raw.get("PRAGMA secure_delete")).toEqual({ secure_delete: 1 });
  });

  it("a deletion takes the text out of the row, the index and the index's segments", async () => {
    vi.useFakeTimers();
    const { db, cache } = cacheOver();
    // Enough other messages that the index keeps more than one segment.
    for (let n = 0; n < 5; n++) await cache.persistMessages(conv, range(n * 20, 20));
    const secret = { ...message(500, "the qjxsecretword stays between us") };
    await cache.persistMessages(conv, [secret]);
    await cache.persistMessages(conv, range(600, 20));
    expect(traces(db, "qjxsecretword").sort()).toEqual([
      "messages",
      "messages_fts_content",
      "messages_fts_data",
    ]);
    await cache.persistMessages(conv, [{ ...secret, deletedAt: "2026-01-02T00:00:00Z" }]);
    await vi.advanceTimersByTimeAsync(compactDelayMs);
    expect(traces(db, "qjxsecretword")).toEqual([]);
    expect(await cache.loadCachedMessages(conv, 1000)).toContainEqual(
      expect.objectContaining({ id: secret.id, plaintext: null, deletedAt: "2026-01-02T00:00:00Z" }),
    );
    expect(await cache.searchCachedMessages(conv, "qjxsecretword")).toEqual([]);
  });

  it("a self-destructing text leaves at its time, though nobody deletes it", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(at("2026-01-01T00:00:10Z"));
    const { db, cache } = cacheOver();
    await cache.persistMessages(conv, range(1, 30));
    const fleeting = {
      ...message(100, ephemeralPayloadText("qjxfleeting words", 30_000), "2026-01-01T00:00:00.000Z"),
    };
    await cache.persistMessages(conv, [fleeting]);
    expect(await cache.searchCachedMessages(conv, "qjxfleeting")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(await cache.searchCachedMessages(conv, "qjxfleeting")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1 + compactDelayMs);
    expect(await cache.searchCachedMessages(conv, "qjxfleeting")).toEqual([]);
    expect(traces(db, "qjxfleeting")).toEqual([]);
    // Saved again as the backend still has it, it does not come back.
    await cache.persistMessages(conv, [fleeting]);
    expect(traces(db, "qjxfleeting")).toEqual([]);
  });

  it("a cache from before gains the expiry and loses the texts it should not hold when it opens", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(at("2026-01-01T01:00:00Z"));
    const db = openTestSqlite();
    open.push(db);
    db.raw.run(`CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL,
      sender_id TEXT NOT NULL, sender_device_id TEXT, reply_to_id TEXT, edited_at TEXT,
      deleted_at TEXT, created_at TEXT NOT NULL, plaintext TEXT)`);
    db.raw.run(
      "INSERT INTO messages VALUES ('d', 'c1', 'u', NULL, NULL, NULL, '2026-01-01T00:10:00Z', '2026-01-01T00:00:00Z', 'qjxold deleted text')",
    );
    const cache = createMessageCache(async () => db);
    const [row] = await cache.loadCachedMessages(conv);
    expect(row).toMatchObject({ id: "d", plaintext: null });
    await vi.advanceTimersByTimeAsync(compactDelayMs);
    expect(traces(db, "qjxold")).toEqual([]);
    await cache.persistMessages(conv, [
      message(1, ephemeralPayloadText("qjxsoon", 60_000), "2026-01-01T00:59:30.000Z"),
    ]);
    expect(db.raw.get("SELECT expires_at FROM messages WHERE id = 'm-00001'")).toEqual({
      expires_at: at("2026-01-01T01:00:30Z"),
    });
  });

  it("loads the cache's messages before a time, from a time on", async () => {
    const { cache } = cacheOver();
    await cache.persistMessages(conv, range(1, 10));
    const before = await cache.loadCachedMessagesBefore(conv, message(8).createdAt, 3);
    expect(before.map((m) => m.id)).toEqual(["m-00005", "m-00006", "m-00007"]);
    const from = await cache.loadCachedMessagesBefore(conv, message(8).createdAt, 100, message(6).createdAt);
    expect(from.map((m) => m.id)).toEqual(["m-00006", "m-00007"]);
  });
});

describe("the cache", () => {
  it("keeps every message of the boundary time when pruning", async () => {
    const { cache } = cacheOver();
    const same = "2026-01-01T00:00:00.000Z";
    // Three oldest rows share one time; 999 newer rows follow.
    await cache.persistMessages(conv, [message(1, "a", same), message(2, "b", same), message(3, "c", same)]);
    await cache.persistMessages(conv, range(10, 999));
    await cache.pruneCache();
    expect(await cache.loadCachedMessages(conv, 2000)).toHaveLength(1002);
  });

  it("loads the newest messages oldest first and searches newest first", async () => {
    const { cache } = cacheOver();
    await cache.persistMessages(
      conv,
      range(1, 10, (n) => `lunch plan ${n}`),
    );
    await cache.persistMessages(
      "other",
      range(100, 2, () => "lunch elsewhere"),
    );
    const loaded = await cache.loadCachedMessages(conv, 3);
    expect(loaded.map((m) => m.id)).toEqual(["m-00008", "m-00009", "m-00010"]);
    expect(loaded[0]).toEqual({
      id: "m-00008",
      conversationId: conv,
      senderId: "u1",
      senderDeviceId: null,
      replyToId: null,
      editedAt: null,
      deletedAt: null,
      createdAt: "2026-01-01T00:00:08.000Z",
      plaintext: "lunch plan 8",
    });
    const hits = await cache.searchCachedMessages(conv, "LUNCH", 4);
    expect(hits.map((m) => m.id)).toEqual(["m-00010", "m-00009", "m-00008", "m-00007"]);
  });

  it.each([
    ["both words as prefixes, in any order", "pla lun", ["m-00001"]],
    ["every word must match", "lunch dinner", []],
    ["diacritics are ignored", "cafe", ["m-00002"]],
    ["an apostrophe splits a word", "don't", ["m-00003"]],
    ["a word inside another word does not match", "unch", []],
    ["quotes cannot break the query", 'lunch" OR "x', []],
    ["the conversation's id is not part of the text", conv, []],
  ])("matches %s", async (_, query, ids) => {
    const { cache } = cacheOver();
    await cache.persistMessages(conv, [
      message(1, "Lunch plans for today"),
      message(2, "Café Crème?"),
      message(3, "I don't know"),
    ]);
    expect((await cache.searchCachedMessages(conv, query)).map((m) => m.id)).toEqual(ids);
  });

  it("stores the conversation given, not the message's own", async () => {
    const { cache } = cacheOver();
    await cache.persistMessages("target", [
      { ...message(1), conversationId: "elsewhere" } as CacheableMessage,
    ]);
    expect(await cache.loadCachedMessages("target")).toHaveLength(1);
    expect(await cache.loadCachedMessages("elsewhere")).toHaveLength(0);
  });

  it("runs no statement for a query without words", async () => {
    const { db, cache } = cacheOver();
    await cache.loadCachedMessages(conv);
    const before = db.statements.length;
    expect(await cache.searchCachedMessages(conv, " - ")).toEqual([]);
    expect(db.statements.length).toBe(before);
  });

  it("does nothing without a database and opens it only once", async () => {
    const connect = vi.fn(async () => null);
    const cache = createMessageCache(connect);
    await cache.persistMessages(conv, range(1, 2));
    await cache.pruneCache();
    expect(await cache.loadCachedMessages(conv)).toEqual([]);
    expect(await cache.searchCachedMessages(conv, "number")).toEqual([]);
    expect(connect).toHaveBeenCalledTimes(1);
  });

  it("loads and writes without the full-text index, and then finds nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const real = openTestSqlite();
    open.push(real);
    const noFts: SqlConnection = {
      execute: (query, values) =>
        /fts5|messages_fts/.test(query)
          ? Promise.reject(new Error("no such module: fts5"))
          : real.execute(query, values),
      select: (query, values) => real.select(query, values),
    };
    const cache = createMessageCache(async () => noFts);
    await cache.persistMessages(conv, range(1, 3));
    expect(await cache.loadCachedMessages(conv)).toHaveLength(3);
    expect(await cache.searchCachedMessages(conv, "number")).toEqual([]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      "FTS5 init failed — search falls back to in-memory scan",
      "searchCachedMessages failed",
    ]);
  });

  it("falls back to memory when the tables cannot be made, for the page's life", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const execute = vi.fn(() => Promise.reject(new Error("disk I/O error")));
    const select = vi.fn(() => Promise.resolve([]));
    const cache = createMessageCache(async () => ({ execute, select }));
    await cache.persistMessages(conv, range(1, 1));
    expect(await cache.loadCachedMessages(conv)).toEqual([]);
    expect(execute).toHaveBeenCalledTimes(1);
    expect(select).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith(
      "messageCache init failed — falling back to memory-only",
      expect.any(Error),
    );
  });

  it("stops a persist at its first failure and reports it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { db, cache } = cacheOver();
    // A message without a sender violates the table: that chunk and the rest are not written.
    const broken = { ...message(150), senderId: null } as unknown as CacheableMessage;
    await cache.persistMessages(conv, [...range(1, 100), broken, ...range(200, 150)]);
    expect(count(db, "messages")).toBe(100);
    expect(warn).toHaveBeenCalledWith("persistMessages failed", expect.anything());
  });
});
