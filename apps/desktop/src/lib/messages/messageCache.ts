import { isDesktopShell } from "../shell";
import { Database, type SqlValue } from "../shell/plugins/sql";
import { ephemeralOf } from "./bubbleRules";
import { parseMessagePayload } from "./payload";

// The local copy of decrypted messages, in SQLite through the desktop shell's SQL plugin, with a
// full-text index for the conversation search. Outside the shell, or when the database cannot be
// opened, every operation does nothing and reads give empty lists: the page then works from the
// backend alone. No operation ever throws; failures are logged.
//
// A deleted or expired message keeps its row (the page shows it as deleted) but loses its text,
// in the table and in the index; the connection overwrites what SQLite frees, the index is merged
// so that no old segment still lists the words, and the write-ahead log is emptied.

export const cacheDatabaseName = "sqlite:quorvin-cache.db";
export const cachedLoadLimit = 500;
export const cachedSearchLimit = 200;
export const cachedPerConversation = 1000;

/** A message as the cache keeps it: what the page decrypted, without ciphertext. */
export interface CachedMessage {
  id: string;
  conversationId: string;
  senderId: string;
  senderDeviceId: string | null;
  replyToId: string | null;
  editedAt: string | null;
  deletedAt: string | null;
  createdAt: string;
  plaintext: string | null;
}

/** What a persist takes: any message record with these fields (the conversation id is the argument's). */
export type CacheableMessage = Omit<CachedMessage, "conversationId" | "plaintext"> & {
  plaintext?: string | null;
};

/** The part of the SQL binding the cache uses. */
export interface SqlConnection {
  execute(query: string, values?: SqlValue[]): Promise<unknown>;
  select<T = Record<string, unknown>>(query: string, values?: SqlValue[]): Promise<T[]>;
}

const requiredSchema = [
  `CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  sender_device_id TEXT,
  reply_to_id TEXT,
  edited_at TEXT,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  plaintext TEXT,
  expires_at INTEGER
);`,
  "CREATE INDEX IF NOT EXISTS idx_msgs_conv_created ON messages(conversation_id, created_at);",
];

/** Freed pages and cells are overwritten with zeros: a removed text does not linger in the file. */
const secureDeleteStatement = "PRAGMA secure_delete = ON";
/** Caches made before self-destructing texts had their time. */
const addExpiresAt = "ALTER TABLE messages ADD COLUMN expires_at INTEGER";

// Index rows share the rowid of their message, so the triggers find them by key instead of
// scanning the unindexed message_id column, and a replaced row replaces its one index row. The
// conversation id is indexed too: searches are always within one conversation.
const fullTextSchema = [
  `CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
  message_id UNINDEXED,
  conversation_id,
  plaintext,
  tokenize = 'unicode61 remove_diacritics 2'
);`,
  `CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts (rowid, message_id, conversation_id, plaintext)
  VALUES (new.rowid, new.id, new.conversation_id, COALESCE(new.plaintext, ''));
END;`,
  `CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN
  DELETE FROM messages_fts WHERE rowid = old.rowid;
END;`,
  `CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN
  DELETE FROM messages_fts WHERE rowid = old.rowid;
  INSERT INTO messages_fts (rowid, message_id, conversation_id, plaintext)
  VALUES (new.rowid, new.id, new.conversation_id, COALESCE(new.plaintext, ''));
END;`,
];

const columns = [
  "id",
  "conversation_id",
  "sender_id",
  "sender_device_id",
  "reply_to_id",
  "edited_at",
  "deleted_at",
  "created_at",
  "plaintext",
  "expires_at",
] as const;

/** Rows per statement of a persist: 10 values each, far below SQLite's limit of bound values. */
export const persistChunkRows = 100;

// An upsert, never INSERT OR REPLACE: a replaced row would leave its index row behind unless
// recursive triggers are on. Rows that did not change are not written at all, so re-saving a
// loaded page of messages leaves the index untouched.
function upsertStatement(rows: number): string {
  const tuples = Array.from({ length: rows }, (_, r) => {
    const base = r * columns.length;
    return `(${columns.map((_, c) => `$${base + c + 1}`).join(", ")})`;
  });
  const updated = columns.filter((c) => c !== "id");
  return (
    `INSERT INTO messages (${columns.join(", ")}) VALUES ${tuples.join(", ")} ` +
    `ON CONFLICT(id) DO UPDATE SET ${updated.map((c) => `${c} = excluded.${c}`).join(", ")} ` +
    `WHERE ${updated.map((c) => `messages.${c} IS NOT excluded.${c}`).join(" OR ")}`
  );
}

const loadStatement = "SELECT * FROM messages WHERE conversation_id = $1 ORDER BY created_at DESC LIMIT $2";

// The conversation is a term of the full-text query itself, so a search touches the index rows
// of its own conversation and not every hit of the whole cache. CROSS JOIN keeps the index as the
// outer loop: left to itself, the program's SQLite walks the conversation's messages and runs the
// whole match once per message (seconds, up to minutes, per search on a full cache).
const searchStatement =
  "SELECT m.* FROM messages_fts f CROSS JOIN messages m ON m.rowid = f.rowid " +
  "WHERE messages_fts MATCH $2 AND m.conversation_id = $1 AND m.deleted_at IS NULL " +
  "AND m.plaintext IS NOT NULL ORDER BY m.created_at DESC LIMIT $3";

const olderStatement =
  "SELECT * FROM messages WHERE conversation_id = $1 AND created_at < $2 AND created_at >= $3 " +
  "ORDER BY created_at DESC LIMIT $4";

// Texts that must go: of deleted messages (caches written before deletions removed them) and of
// self-destructing ones whose time has come.
const textToScrub =
  "plaintext IS NOT NULL AND (deleted_at IS NOT NULL OR (expires_at IS NOT NULL AND expires_at <= $1))";
const countScrubbable = `SELECT COUNT(*) AS n FROM messages WHERE ${textToScrub}`;
const scrubStatement = `UPDATE messages SET plaintext = NULL WHERE ${textToScrub}`;
const nextExpiryStatement =
  "SELECT MIN(expires_at) AS next FROM messages WHERE plaintext IS NOT NULL AND expires_at > $1";
const textHeldStatement =
  "SELECT COUNT(*) AS n FROM messages WHERE plaintext IS NOT NULL AND id IN (SELECT value FROM json_each($1))";
// Merges the index into one segment, which leaves out every removed text's words.
const mergeIndexStatement = "INSERT INTO messages_fts (messages_fts) VALUES ('optimize')";
const emptyLogStatement = "PRAGMA wal_checkpoint(TRUNCATE)";

/** The user's words limited to the text of one conversation's messages. */
export function conversationMatch(conversationId: string, words: string): string {
  return `conversation_id : "${conversationId.replace(/"/g, '""')}" AND plaintext : (${words})`;
}

const deleteStatement = "DELETE FROM messages WHERE id = $1";

/** When a self-destructing text expires, in epoch milliseconds; null for any other. */
function expiryOf(message: CacheableMessage): number | null {
  if (message.plaintext == null) return null;
  return ephemeralOf(parseMessagePayload(message.plaintext), message.createdAt)?.expiresAt ?? null;
}

/** Compaction waits this long after a removal, so a burst of them merges the index once. */
export const compactDelayMs = 500;
/** The longest wait for the next expiry before looking again (timers take at most about 24 days). */
const longestExpiryWaitMs = 3_600_000;

// Keeps each conversation's newest rows: a row goes when it has that many strictly newer ones
// (so rows sharing the boundary time all stay). One ranked pass over the index instead of a count
// per row, and deletes by rowid.
const pruneStatement =
  "DELETE FROM messages WHERE rowid IN (" +
  "SELECT rowid FROM (SELECT rowid, RANK() OVER (PARTITION BY conversation_id ORDER BY created_at DESC) AS place " +
  "FROM messages) WHERE place > $1)";

/**
 * The full-text query for what the user typed: every word as a quoted prefix term, all required.
 * Null when nothing searchable is left (then no query runs).
 */
export function buildMatchExpression(query: string): string | null {
  const q = query
    .trim()
    // eslint-disable-next-line no-control-regex
    .replace(/["'\u0000-\u001f]/g, " ")
    // Written as escapes: the style scanner reads a bracketed "-:^" as a class name.
    .replace(/[\u002d\u003a\u005e]/g, " ");
  const words = q.split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return null;
  return words.map((w) => `"${w.replace(/"/g, "")}"*`).join(" AND ");
}

interface CachedRow {
  id: string;
  conversation_id: string;
  sender_id: string;
  sender_device_id: string | null;
  reply_to_id: string | null;
  edited_at: string | null;
  deleted_at: string | null;
  created_at: string;
  plaintext: string | null;
  expires_at?: number | null;
}

function fromRow(row: CachedRow): CachedMessage {
  return {
    id: row.id,
    conversationId: row.conversation_id,
    senderId: row.sender_id,
    senderDeviceId: row.sender_device_id ?? null,
    replyToId: row.reply_to_id ?? null,
    editedAt: row.edited_at ?? null,
    deletedAt: row.deleted_at ?? null,
    createdAt: row.created_at,
    plaintext: row.plaintext ?? null,
  };
}

export interface MessageCache {
  loadCachedMessages(conversationId: string, limit?: number): Promise<CachedMessage[]>;
  /** Up to `limit` messages before `before` (and from `from` on), oldest first. */
  loadCachedMessagesBefore(
    conversationId: string,
    before: string,
    limit: number,
    from?: string,
  ): Promise<CachedMessage[]>;
  persistMessages(conversationId: string, messages: readonly CacheableMessage[]): Promise<void>;
  deleteCachedMessage(messageId: string): Promise<void>;
  searchCachedMessages(conversationId: string, query: string, limit?: number): Promise<CachedMessage[]>;
  pruneCache(): Promise<void>;
}

/** Runs the schema on a fresh connection; null when the required tables cannot be made. */
async function prepare(db: SqlConnection): Promise<SqlConnection | null> {
  try {
    await db.execute(secureDeleteStatement, []);
    for (const statement of requiredSchema) await db.execute(statement, []);
    const table = await db.select<{ name: string }>("PRAGMA table_info(messages)", []);
    if (!table.some((c) => c.name === "expires_at")) await db.execute(addExpiresAt, []);
  } catch (err) {
    console.warn("messageCache init failed — falling back to memory-only", err);
    return null;
  }
  try {
    for (const statement of fullTextSchema) await db.execute(statement, []);
  } catch (err) {
    console.warn("FTS5 init failed — search falls back to in-memory scan", err);
  }
  return db;
}

/**
 * A cache over the connection that `connect` gives (null: no database). The connection is asked
 * for once, on first use; every operation waits for that one attempt. Page thread only; the
 * statements run on the plugin's own thread.
 */
export function createMessageCache(connect: () => Promise<SqlConnection | null>): MessageCache {
  let opening: Promise<SqlConnection | null> | null = null;
  let compactTimer: ReturnType<typeof setTimeout> | null = null;
  let expiryTimer: { at: number; handle: ReturnType<typeof setTimeout> } | null = null;

  const compact = (db: SqlConnection) => {
    if (compactTimer) return;
    compactTimer = setTimeout(() => {
      compactTimer = null;
      void (async () => {
        try {
          await db.execute(mergeIndexStatement, []);
        } catch (err) {
          console.warn("compacting the message index failed", err);
        }
        try {
          await db.execute(emptyLogStatement, []);
        } catch (err) {
          console.warn("emptying the cache's log failed", err);
        }
      })();
    }, compactDelayMs);
  };

  // Removes the texts that must go, then waits for the next one to expire.
  const scrub = async (db: SqlConnection) => {
    const now = Date.now();
    try {
      const [due] = await db.select<{ n: number }>(countScrubbable, [now]);
      if ((due?.n ?? 0) > 0) {
        await db.execute(scrubStatement, [now]);
        compact(db);
      }
      const [next] = await db.select<{ next: number | null }>(nextExpiryStatement, [now]);
      if (next?.next != null) scheduleScrub(db, next.next);
    } catch (err) {
      console.warn("removing expired texts from the cache failed", err);
    }
  };

  const scheduleScrub = (db: SqlConnection, at: number) => {
    if (expiryTimer && expiryTimer.at <= at) return;
    if (expiryTimer) clearTimeout(expiryTimer.handle);
    const wait = Math.min(Math.max(0, at - Date.now()), longestExpiryWaitMs);
    expiryTimer = {
      at,
      handle: setTimeout(() => {
        expiryTimer = null;
        void scrub(db);
      }, wait),
    };
  };

  const database = () => {
    opening ??= connect()
      .then(
        (db) => (db ? prepare(db) : null),
        (err: unknown) => {
          console.warn("messageCache init failed — falling back to memory-only", err);
          return null;
        },
      )
      .then(async (db) => {
        if (db) await scrub(db);
        return db;
      });
    return opening;
  };

  const load = async (statement: string, values: SqlValue[]) => {
    const db = await database();
    if (!db) return [];
    try {
      const rows = await db.select<CachedRow>(statement, values);
      return rows.map(fromRow).reverse();
    } catch (err) {
      console.warn("loadCachedMessages failed", err);
      return [];
    }
  };

  return {
    loadCachedMessages: (conversationId, limit = cachedLoadLimit) =>
      load(loadStatement, [conversationId, limit]),

    loadCachedMessagesBefore: (conversationId, before, limit, from = "") =>
      load(olderStatement, [conversationId, before, from, limit]),

    async persistMessages(conversationId, messages) {
      if (messages.length === 0) return;
      const db = await database();
      if (!db) return;
      const now = Date.now();
      try {
        // Messages whose text must go, and whether the cache still holds any of those texts.
        const gone = messages.filter((m) => {
          const expires = expiryOf(m);
          return m.deletedAt != null || (expires !== null && expires <= now);
        });
        let scrubbed = false;
        if (gone.length > 0) {
          const [held] = await db.select<{ n: number }>(textHeldStatement, [
            JSON.stringify(gone.map((m) => m.id)),
          ]);
          scrubbed = (held?.n ?? 0) > 0;
        }
        const goneIds = new Set(gone.map((m) => m.id));
        let nextExpiry: number | null = null;
        for (let at = 0; at < messages.length; at += persistChunkRows) {
          const chunk = messages.slice(at, at + persistChunkRows);
          const values: SqlValue[] = [];
          for (const m of chunk) {
            const expires = expiryOf(m);
            if (expires !== null && expires > now) nextExpiry = Math.min(nextExpiry ?? expires, expires);
            values.push(
              m.id,
              conversationId,
              m.senderId,
              m.senderDeviceId ?? null,
              m.replyToId ?? null,
              m.editedAt ?? null,
              m.deletedAt ?? null,
              m.createdAt,
              goneIds.has(m.id) ? null : (m.plaintext ?? null),
              expires,
            );
          }
          await db.execute(upsertStatement(chunk.length), values);
        }
        if (scrubbed) compact(db);
        if (nextExpiry !== null) scheduleScrub(db, nextExpiry);
      } catch (err) {
        console.warn("persistMessages failed", err);
      }
    },

    async deleteCachedMessage(messageId) {
      const db = await database();
      if (!db) return;
      try {
        await db.execute(deleteStatement, [messageId]);
        compact(db);
      } catch (err) {
        console.warn("deleteCachedMessage failed", err);
      }
    },

    async searchCachedMessages(conversationId, query, limit = cachedSearchLimit) {
      const db = await database();
      if (!db) return [];
      const match = buildMatchExpression(query);
      if (match === null) return [];
      try {
        const rows = await db.select<CachedRow>(searchStatement, [
          conversationId,
          conversationMatch(conversationId, match),
          limit,
        ]);
        return rows.map(fromRow);
      } catch (err) {
        console.warn("searchCachedMessages failed", err);
        return [];
      }
    },

    async pruneCache() {
      const db = await database();
      if (!db) return;
      try {
        await db.execute(pruneStatement, [cachedPerConversation]);
      } catch (err) {
        console.warn("pruneCache failed", err);
      }
    },
  };
}

/** The shell's cache database, or null outside the desktop shell. */
export async function openShellCacheDatabase(name = cacheDatabaseName): Promise<SqlConnection | null> {
  if (!isDesktopShell()) return null;
  return Database.load(name);
}

/** The page's one cache. */
export const messageCache: MessageCache = createMessageCache(() => openShellCacheDatabase());

export const loadCachedMessages: MessageCache["loadCachedMessages"] = (...args) =>
  messageCache.loadCachedMessages(...args);
export const loadCachedMessagesBefore: MessageCache["loadCachedMessagesBefore"] = (...args) =>
  messageCache.loadCachedMessagesBefore(...args);
export const persistMessages: MessageCache["persistMessages"] = (...args) =>
  messageCache.persistMessages(...args);
export const deleteCachedMessage: MessageCache["deleteCachedMessage"] = (...args) =>
  messageCache.deleteCachedMessage(...args);
export const searchCachedMessages: MessageCache["searchCachedMessages"] = (...args) =>
  messageCache.searchCachedMessages(...args);
export const pruneCache: MessageCache["pruneCache"] = () => messageCache.pruneCache();
