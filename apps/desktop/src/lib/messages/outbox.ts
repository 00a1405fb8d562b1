// Every text the composer hands over, kept per conversation in local storage until it has gone
// out or the user discards it: a send in flight, one waiting for the backend to come back, one the
// backend refused. Items go out in the order they were written. Held in memory once per page, read
// at start and written back whole after every change.

export interface OutboxItem {
  /** "local-" and a random UUID. */
  id: string;
  conversationId: string;
  /** The exact plaintext to send (a self-destructing text in its payload form). */
  text: string;
  replyToId: string | null;
  /** When it was written: the moment of Enter. */
  createdAt: string;
  /** Failed tries so far. */
  attempts: number;
  /** Not to be sent before this time. */
  nextAttemptAt: string;
  lastError: string | null;
  /** The backend refused it: it waits for the user, who sends it again or discards it. */
  refused?: boolean;
}

export type OutboxState = Readonly<Record<string, readonly OutboxItem[]>>;

export const outboxStorageKey = "chat.outbox.v1";
export const outboxWorkerPeriodMs = 10_000;

/** Seconds before the next try after `attempts` attempts: 2, 4, 8, 16, 32, then 60. */
export function outboxBackoffSeconds(attempts: number): number {
  return Math.min(60, 2 ** attempts);
}

/** Refused by the backend: not tried again until the user asks. */
export function isHeldOutboxItem(item: OutboxItem): boolean {
  return item.refused === true;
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
  /** Marks it refused with the backend's reason; the worker leaves it to the user. */
  refuse(conversationId: string, itemId: string, error: string): OutboxItem | null;
  /** The user's "send again": it and every item before it are due now, and it is no longer held. */
  release(conversationId: string, itemId: string): OutboxItem | null;
  /** Every item that is not held is due now: the backend is back, the waits were for it. */
  dueNow(conversationId: string): void;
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
    refuse(conversationId, itemId, error) {
      const list = state[conversationId];
      const found = list?.find((item) => item.id === itemId);
      if (!list || !found) return null;
      const refused: OutboxItem = { ...found, attempts: found.attempts + 1, lastError: error, refused: true };
      commit(
        withList(
          conversationId,
          list.map((item) => (item.id === itemId ? refused : item)),
        ),
      );
      return refused;
    },
    release(conversationId, itemId) {
      const list = state[conversationId];
      const at = list?.findIndex((item) => item.id === itemId) ?? -1;
      if (!list || at < 0) return null;
      const due = new Date(now()).toISOString();
      const next = list.map((item, i) => {
        if (i > at) return item;
        if (i < at) return item.refused ? item : { ...item, nextAttemptAt: due };
        return { ...item, nextAttemptAt: due, lastError: null, refused: false };
      });
      commit(withList(conversationId, next));
      return next[at] ?? null;
    },
    dueNow(conversationId) {
      const list = state[conversationId];
      const due = new Date(now()).toISOString();
      if (!list?.some((item) => !item.refused && item.nextAttemptAt > due)) return;
      commit(
        withList(
          conversationId,
          list.map((item) => (item.refused ? item : { ...item, nextAttemptAt: due })),
        ),
      );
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
export const refuseOutboxItem = pageOutbox.refuse;
export const releaseOutboxItem = pageOutbox.release;
export const outboxDueNow = pageOutbox.dueNow;
