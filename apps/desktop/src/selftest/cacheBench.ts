// The local message cache through the desktop program's SQL plugin, as the page uses it: saving
// 500 messages, and searching one conversation among 200,000 cached in 200. Every timed statement
// goes to a trace file in the app's data folder, so the same statements can be run on bare SQLite
// beside it (tools/bench/native.d/message-cache.sh). Reports "BENCH name=value" lines.
import { createMessageCache, type CacheableMessage, type SqlConnection } from "../lib/messages/messageCache";
import { writeFile } from "../lib/shell/plugins/fs";
import { appLocalDataDir, join } from "../lib/shell/plugins/path";
import { Database, type SqlValue } from "../lib/shell/plugins/sql";

export const benchDatabaseName = "sqlite:quorvin-cache-bench.db";
export const benchTraceName = "cache-bench-trace.json";

const conversations = 200;
const perConversation = 1000;
const writeBatch = 500;
const writeRuns = 5;
const searches = 200;

// A small vocabulary with a long tail, so a searched word hits a realistic share of messages.
const words = Array.from({ length: 2000 }, (_, i) => `w${i.toString(36)}`);
let seed = 7;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const word = () => words[Math.floor(words.length * random() ** 2)] ?? "w0";
const sentence = () => Array.from({ length: 6 + Math.floor(random() * 10) }, word).join(" ");
// Ids shaped like random v4 UUIDs, fixed per (a, b): the search's conversation term tokenizes them.
const hex = (n: number, width: number) => (n >>> 0).toString(16).padStart(width, "0").slice(-width);
const mix = (x: number) => Math.imul(x ^ (x >>> 15), 0x2c1b3c6d) ^ Math.imul(x ^ (x >>> 12), 0x297a2d39);
function uuid(a: number, b: number): string {
  const [h0, h1, h2, h3] = [1, 2, 3, 4].map((k) => mix(a * 7919 + b * 104729 + k * 15485863)) as [
    number,
    number,
    number,
    number,
  ];
  return `${hex(h0, 8)}-${hex(h1, 4)}-4${hex(h1 >>> 16, 3)}-a${hex(h2, 3)}-${hex(h3, 8)}${hex(h2 >>> 12, 4)}`;
}

function messagesOf(conv: number, count: number): CacheableMessage[] {
  return Array.from({ length: count }, (_, i) => ({
    id: uuid(conv, i),
    senderId: uuid(9999, conv % 7),
    senderDeviceId: null,
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    createdAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
    plaintext: sentence(),
  }));
}

interface TraceEntry {
  phase: string;
  query: string;
  values: SqlValue[];
}

const quantile = (sorted: number[], q: number) =>
  sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;

export async function cacheBench(report: (line: string) => void): Promise<void> {
  const db = await Database.load(benchDatabaseName);
  const trace: TraceEntry[] = [];
  let phase: string | null = "schema";
  const traced: SqlConnection = {
    execute(query, values = []) {
      if (phase) trace.push({ phase, query, values });
      return db.execute(query, values);
    },
    select<T>(query: string, values: SqlValue[] = []) {
      if (phase) trace.push({ phase, query, values });
      return db.select<T>(query, values);
    },
  };
  const cache = createMessageCache(async () => traced);
  await cache.pruneCache();

  const writes: number[] = [];
  for (let run = 0; run < writeRuns; run++) {
    const batch = messagesOf(5000 + run, writeBatch);
    phase = `write ${run}`;
    const start = performance.now();
    await cache.persistMessages(uuid(5000 + run, 0), batch);
    writes.push(performance.now() - start);
  }

  phase = null;
  const fillStart = performance.now();
  for (let c = 0; c < conversations; c++)
    await cache.persistMessages(uuid(c, 0), messagesOf(c, perConversation));
  const fillSeconds = (performance.now() - fillStart) / 1000;

  const times: number[] = [];
  let hits = 0;
  for (let i = 0; i < searches; i++) {
    const conv = uuid(Math.floor(random() * conversations), 0);
    const query = word();
    phase = `search ${i}`;
    const start = performance.now();
    hits += (await cache.searchCachedMessages(conv, query)).length;
    times.push(performance.now() - start);
  }
  phase = null;

  const [counts] = await db.select<{ cached: number; indexed: number }>(
    "SELECT (SELECT COUNT(*) FROM messages) AS cached, (SELECT COUNT(*) FROM messages_fts) AS indexed",
  );
  const tracePath = await join(await appLocalDataDir(), benchTraceName);
  await writeFile(tracePath, new TextEncoder().encode(JSON.stringify(trace)));
  await db.close();

  writes.sort((a, b) => a - b);
  times.sort((a, b) => a - b);
  report(`BENCH cache_write_${writeBatch}_median_ms=${quantile(writes, 0.5).toFixed(3)}`);
  report(`BENCH cache_search_p50_ms=${quantile(times, 0.5).toFixed(3)}`);
  report(`BENCH cache_search_p99_ms=${quantile(times, 0.99).toFixed(3)}`);
  report(`BENCH cache_search_hits=${hits}`);
  report(`BENCH cache_fill_s=${fillSeconds.toFixed(1)}`);
  report(`BENCH cache_rows=${counts?.cached ?? 0}`);
  report(`BENCH cache_index_rows=${counts?.indexed ?? 0}`);
  report(`BENCH cache_trace=${tracePath}`);
}
