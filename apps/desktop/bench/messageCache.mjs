// The local message cache over a real SQLite with FTS5 (the statements the page sends to the
// desktop program's SQL plugin, bound the same way): writing 500 messages, and searching one
// conversation of 200,000 cached messages in 200 conversations. The floor beside each figure is
// the same SQLite on the same data without the cache: a plain insert into an indexed table, and a
// plain indexed lookup of one conversation's newest rows.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import sqlite from "node-sqlite3-wasm";

const { Database } = sqlite;

const { createMessageCache } = await import(process.env.BENCH_LIB);

const conversations = 200;
const perConversation = 1000;
const writeBatch = 500;
const writeRuns = Number(process.env.CACHE_BENCH_WRITE_RUNS ?? 15);
const searches = Number(process.env.CACHE_BENCH_SEARCHES ?? 400);

const dir = mkdtempSync(join(tmpdir(), "quorvin-cache-bench-"));
process.on("exit", () => rmSync(dir, { recursive: true, force: true }));

function connection(path) {
  const raw = new Database(path);
  raw.run("PRAGMA recursive_triggers = ON");
  raw.run("PRAGMA journal_mode = WAL");
  raw.run("PRAGMA synchronous = NORMAL");
  const numbered = (q) => q.replace(/\$(\d+)/g, "?$1");
  return {
    raw,
    execute: async (q, v = []) => void raw.run(numbered(q), v),
    select: async (q, v = []) => raw.all(numbered(q), v),
  };
}

// A small vocabulary with a long tail, so a searched word hits a realistic share of messages.
const words = Array.from({ length: 2000 }, (_, i) => `w${i.toString(36)}`);
let seed = 7;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const word = () => words[Math.floor(words.length * random() ** 2)];
const sentence = () => Array.from({ length: 6 + Math.floor(random() * 10) }, word).join(" ");
// Ids shaped like random v4 UUIDs, fixed per (a, b): the search's conversation term tokenizes them.
const hex = (n, width) => (n >>> 0).toString(16).padStart(width, "0").slice(-width);
const mix = (x) => Math.imul(x ^ (x >>> 15), 0x2c1b3c6d) ^ Math.imul(x ^ (x >>> 12), 0x297a2d39);
const uuid = (a, b) => {
  const h = [1, 2, 3, 4].map((k) => mix(a * 7919 + b * 104729 + k * 15485863));
  return `${hex(h[0], 8)}-${hex(h[1], 4)}-4${hex(h[1] >>> 16, 3)}-a${hex(h[2], 3)}-${hex(h[3], 8)}${hex(h[2] >>> 12, 4)}`;
};

function messagesOf(conv, from, count) {
  return Array.from({ length: count }, (_, i) => ({
    id: uuid(conv, from + i),
    senderId: uuid(9999, conv % 7),
    senderDeviceId: null,
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    createdAt: new Date(Date.UTC(2026, 0, 1) + (from + i) * 60_000).toISOString(),
    plaintext: sentence(),
  }));
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const ms = (n) => `${n.toFixed(3)} ms`;
const row = (label, value, floor) =>
  console.log(
    `${label.padEnd(58)} ${ms(value).padStart(12)}  floor ${ms(floor).padStart(12)}  ×${(value / floor).toFixed(1)}`,
  );

// Writes: a fresh conversation of 500 messages per run, into a cache that already holds others.
const cacheDb = connection(join(dir, "cache.db"));
const cache = createMessageCache(async () => cacheDb);
await cache.loadCachedMessages("warm-up");
const floorDb = connection(join(dir, "floor.db"));
floorDb.raw.run(
  "CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, sender_id TEXT NOT NULL, " +
    "sender_device_id TEXT, reply_to_id TEXT, edited_at TEXT, deleted_at TEXT, created_at TEXT NOT NULL, plaintext TEXT)",
);
floorDb.raw.run("CREATE INDEX idx_msgs_conv_created ON messages(conversation_id, created_at)");
const floorInsert = floorDb.raw.prepare("INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");

const cacheWrites = [];
const floorWrites = [];
for (let run = 0; run < writeRuns; run++) {
  const conv = uuid(5000 + run, 0);
  const batch = messagesOf(5000 + run, 0, writeBatch);
  let t = performance.now();
  await cache.persistMessages(conv, batch);
  cacheWrites.push(performance.now() - t);
  t = performance.now();
  floorDb.raw.run("BEGIN");
  for (const m of batch) {
    floorInsert.run([m.id, conv, m.senderId, null, null, null, null, m.createdAt, m.plaintext]);
  }
  floorDb.raw.run("COMMIT");
  floorWrites.push(performance.now() - t);
}
cacheWrites.sort((a, b) => a - b);
floorWrites.sort((a, b) => a - b);
console.log(
  `== local message cache (SQLite ${cacheDb.raw.get("select sqlite_version() as v").v} with FTS5, ${writeRuns} runs)`,
);
row(`write ${writeBatch} messages, median`, quantile(cacheWrites, 0.5), quantile(floorWrites, 0.5));

// Searches: 200 conversations of 1,000 messages each.
const fillStart = performance.now();
for (let c = 0; c < conversations; c++) {
  const conv = uuid(c, 0);
  const batch = messagesOf(c, 0, perConversation);
  await cache.persistMessages(conv, batch);
  floorDb.raw.run("BEGIN");
  for (const m of batch)
    floorInsert.run([m.id, conv, m.senderId, null, null, null, null, m.createdAt, m.plaintext]);
  floorDb.raw.run("COMMIT");
}
const indexRows = cacheDb.raw.get("select count(*) as n from messages_fts").n;
const cached = cacheDb.raw.get("select count(*) as n from messages").n;
console.log(
  `filled ${cached} cached messages (${indexRows} index rows) in ${((performance.now() - fillStart) / 1000).toFixed(1)} s`,
);

const floorLookup = floorDb.raw.prepare(
  "SELECT * FROM messages WHERE conversation_id = ? ORDER BY created_at DESC LIMIT 200",
);
const cacheTimes = [];
const floorTimes = [];
let hits = 0;
for (let i = 0; i < searches; i++) {
  const conv = uuid(Math.floor(random() * conversations), 0);
  const query = word();
  let t = performance.now();
  hits += (await cache.searchCachedMessages(conv, query)).length;
  cacheTimes.push(performance.now() - t);
  t = performance.now();
  floorLookup.all([conv]);
  floorTimes.push(performance.now() - t);
}
cacheTimes.sort((a, b) => a - b);
floorTimes.sort((a, b) => a - b);
console.log(
  `${searches} searches in random conversations, ${(hits / searches).toFixed(1)} hits each on average`,
);
row("search one conversation, p50", quantile(cacheTimes, 0.5), quantile(floorTimes, 0.5));
row("search one conversation, p99", quantile(cacheTimes, 0.99), quantile(floorTimes, 0.99));
floorInsert.finalize();
floorLookup.finalize();
cacheDb.raw.close();
floorDb.raw.close();
