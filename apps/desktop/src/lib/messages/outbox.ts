// Text messages whose sending failed, kept per conversation in local storage until they go out or
// the user discards them. Held in memory once per page, read at start and written back whole
// after every change.

export interface OutboxItem {
  /** "local-" and a random UUID. */
  id: string;
  conversationId: string;
  /** The exact plaintext to send (a self-destructing text in its payload form). */
  text: string;
  replyToId: string | null;
  createdAt: string;
  /** Failed resends and manual retries so far. */
  attempts: number;
  /** Not to be sent before this time. */
  nextAttemptAt: string;
  lastError: string | null;
}

export type OutboxState = Readonly<Record<string, readonly OutboxItem[]>>;

export const outboxStorageKey = "chat.outbox.v1";
/** From this many attempts an item waits for the user. */
export const manualOutboxThreshold = 8;
export const outboxWorkerPeriodMs = 10_000;

/** Seconds before the next try after `attempts` attempts: 2, 4, 8, 16, 32, then 60. */
export function outboxBackoffSeconds(attempts: number): number {
  return Math.min(60, 2 ** attempts);
}

export function isManualOutboxItem(item: OutboxItem): boolean {
  return item.attempts >= manualOutboxThreshold;
}

export function isOutboxItemDue(item: OutboxItem, now: number = Date.now()): boolean {
  return Date.parse(item.nextAttemptAt) <= now;
}

const isText = (value: unknown): value is string => typeof value === "string";

/** The stored value, keeping lists only and in them only items with the identifying texts. */
export function readOutboxState(raw: string | null): Record<string, OutboxItem[]> {
  if (raw === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return {};
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  const state: Record<string, OutboxItem[]> = {};
  for (const [conversationId, list] of Object.entries(value as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue;
    state[conversationId] = list.filter(
      (item): item is OutboxItem =>
        typeof item === "object" &&
        item !== null &&
        isText(item.id) &&
        isText(item.conversationId) &&
        isText(item.text) &&
        isText(item.createdAt),
    );
  }
  return state;
}

export interface OutboxStoreOptions {
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => number;
  randomId: () => string;
}

export interface OutboxStore {
  subscribe(listener: (state: OutboxState) => void): () => void;
  outboxFor(conversationId: string): readonly OutboxItem[];
  enqueue(entry: {
    conversationId: string;
    text: string;
    replyToId: string | null;
    error: string | null;
  }): OutboxItem;
  remove(conversationId: string, itemId: string): void;
  bump(conversationId: string, itemId: string, error: string | null): OutboxItem | null;
}

export function createOutboxStore({ storage, now, randomId }: OutboxStoreOptions): OutboxStore {
  let state: Record<string, OutboxItem[]>;
  try {
    state = readOutboxState(storage.getItem(outboxStorageKey));
  } catch {
    state = {};
  }
  const listeners = new Set<(state: OutboxState) => void>();

  function commit(next: Record<string, OutboxItem[]>): void {
    state = next;
    try {
      storage.setItem(outboxStorageKey, JSON.stringify(state));
    } catch {
      // Storage full or refused: the page keeps the newer state in memory.
    }
    for (const listener of [...listeners]) listener(state);
  }

  function withList(conversationId: string, list: OutboxItem[]): Record<string, OutboxItem[]> {
    const next = { ...state };
    if (list.length === 0) delete next[conversationId];
    else next[conversationId] = list;
    return next;
  }

  return {
    subscribe(listener) {
      listeners.add(listener);
      listener(state);
      return () => {
        listeners.delete(listener);
      };
    },
    outboxFor(conversationId) {
      return state[conversationId] ?? [];
    },
    enqueue({ conversationId, text, replyToId, error }) {
      const at = new Date(now()).toISOString();
      const item: OutboxItem = {
        id: `local-${randomId()}`,
        conversationId,
        text,
        replyToId,
        createdAt: at,
        attempts: 0,
        nextAttemptAt: at,
        lastError: error,
      };
      commit(withList(conversationId, [...(state[conversationId] ?? []), item]));
      return item;
    },
    remove(conversationId, itemId) {
      const list = state[conversationId];
      if (!list || !list.some((item) => item.id === itemId)) return;
      commit(
        withList(
          conversationId,
          list.filter((item) => item.id !== itemId),
        ),
      );
    },
    bump(conversationId, itemId, error) {
      const list = state[conversationId];
      const found = list?.find((item) => item.id === itemId);
      if (!list || !found) return null;
      const attempts = found.attempts + 1;
      const bumped: OutboxItem = {
        ...found,
        attempts,
        lastError: error,
        nextAttemptAt: new Date(now() + outboxBackoffSeconds(attempts) * 1000).toISOString(),
      };
      commit(
        withList(
          conversationId,
          list.map((item) => (item.id === itemId ? bumped : item)),
        ),
      );
      return bumped;
    },
  };
}

function pageStorage(): Pick<Storage, "getItem" | "setItem"> {
  try {
    return window.localStorage;
  } catch {
    return { getItem: () => null, setItem: () => undefined };
  }
}

const pageOutbox = createOutboxStore({
  storage: pageStorage(),
  now: () => Date.now(),
  randomId: () => crypto.randomUUID(),
});

export const subscribeOutbox = pageOutbox.subscribe;
export const outboxFor = pageOutbox.outboxFor;
export const enqueueOutbox = pageOutbox.enqueue;
export const removeOutboxItem = pageOutbox.remove;
export const bumpOutboxItem = pageOutbox.bump;
