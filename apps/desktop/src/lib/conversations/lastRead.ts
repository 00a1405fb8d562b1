// This installation's last-read times per conversation: the backend keeps no read marker, so a
// conversation's unread count is what others sent after the time stored here.

export const lastReadStorageKey = "quorvin.conv_last_read";
export const epochIso = "1970-01-01T00:00:00.000Z";

export type LastReadMap = Record<string, string>;

/** The stored map; anything that is not a JSON object of texts reads as empty. */
export function readLastRead(storage: Storage = window.localStorage): LastReadMap {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(lastReadStorageKey) ?? "null");
  } catch {
    return {};
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return {};
  const map: LastReadMap = {};
  for (const [id, value] of Object.entries(parsed)) {
    if (typeof value === "string") map[id] = value;
  }
  return map;
}

/** Writes the whole map; a full or refused storage leaves the in-memory map ahead. */
export function writeLastRead(map: LastReadMap, storage: Storage = window.localStorage): void {
  try {
    storage.setItem(lastReadStorageKey, JSON.stringify(map));
  } catch {
    // Ignored: the next change writes again.
  }
}

/** The entries that are times, in the form the backend compares (ISO 8601 in UTC). */
export function lastReadForBackend(map: LastReadMap): LastReadMap {
  const out: LastReadMap = {};
  for (const [id, value] of Object.entries(map)) {
    const time = Date.parse(value);
    if (!Number.isNaN(time)) out[id] = new Date(time).toISOString();
  }
  return out;
}
