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

/** Where a user's read floor is kept: everything before it counts as read on this installation. */
export const readFloorKey = (userId: string) => `quorvin.conv_read_floor.${userId}`;

/** The user's read floor, or null when there is none (or it cannot be read). */
export function readReadFloor(userId: string, storage: Storage = window.localStorage): string | null {
  try {
    const value = storage.getItem(readFloorKey(userId));
    return value !== null && !Number.isNaN(Date.parse(value)) ? value : null;
  } catch {
    return null;
  }
}

/**
 * Counts everything the user received until now as read here: a device restored from a backup
 * takes up the history it already read elsewhere, not as unread.
 */
export function markHistoryRead(
  userId: string,
  now: number = Date.now(),
  storage: Storage = window.localStorage,
): void {
  try {
    storage.setItem(readFloorKey(userId), new Date(now).toISOString());
  } catch {
    // Without storage the counts stay as they are.
  }
}

/** The map for the given conversations with no time before the floor (the floor where none is). */
export function withReadFloor(map: LastReadMap, ids: readonly string[], floor: string | null): LastReadMap {
  if (floor === null) return map;
  const at = Date.parse(floor);
  const out: LastReadMap = { ...map };
  for (const id of ids) {
    const own = out[id];
    if (own === undefined || !(Date.parse(own) >= at)) out[id] = floor;
  }
  return out;
}
