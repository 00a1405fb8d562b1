import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { UploadProgress } from "../lib/attachments/attachments";
import { decryptBatch } from "../lib/messages/decryptWorkerClient";
import {
  deleteCachedMessage,
  loadCachedMessages,
  loadCachedMessagesBefore,
  persistMessages,
  pruneCache,
} from "../lib/messages/messageCache";
import { loadDevicePrivateKey } from "../lib/devices/devices";
import {
  failureMessage,
  loadFailedText,
  messageTextLimit,
  messageTooLongText,
  privateKeyMissingText,
} from "../lib/messages/failureText";
import {
  fetchOlderMessages,
  historyPageSize,
  inTimeOrder,
  joinNewest,
  withInTimeOrder,
} from "../lib/messages/history";
import { createLiveChanges } from "../lib/messages/liveChanges";
import type { Message } from "../lib/messages/message";
import {
  decryptMessages,
  fetchMessage,
  fetchMessages,
  messageFromChange,
  sendMessage,
} from "../lib/messages/messageCrypto";
import { ephemeralPayloadText, parseTempMessageCommand } from "../lib/messages/payload";
import { sendMessageWithFiles } from "../lib/messages/sendWithFiles";
import {
  enqueueOutbox,
  outboxFor,
  releaseOutboxItem,
  removeOutboxItem,
  subscribeOutbox,
  type OutboxItem,
} from "../lib/messages/outbox";
import { createCoalescedRunner } from "../lib/conversations/conversationsUnread";
import { loadOnEveryJoin } from "../lib/realtime/loadOnJoin";
import { openNamedChannel, type NamedChannel } from "../lib/realtime/namedChannels";
import { secretStore } from "../lib/secretStore";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { useOutboxRetry } from "./useOutboxRetry";

// One conversation's messages for the conversation page: the newest from the backend, decrypted
// in the worker, kept live from the "conv:" channel (a new row opens from its event), and older
// pages as the reader asks for them;
// and its sends: every text goes through the outbox, in the order it was entered. The local cache
// (desktop program only) shows a conversation before the backend answers, or when it cannot be
// reached, and takes every message the list shows, as shown. Everything runs on the page's event
// loop; results that arrive after the page switched conversations are dropped.

/** Inserts whose event lacks their row wait this long, so that a burst of them is read at once. */
export const insertFlushMs = 250;
/** More queued inserts than this cause one full load instead of single refetches. */
export const insertBurstLimit = 3;
export const refetchTries = 6;
export const missingRowWaitMs = 120;
export const undecryptableWaitMs = 200;
export const catchUpIntervalMs = 30_000;

export interface UseMessagesOptions {
  conversationId: string | null | undefined;
  userId: string | null | undefined;
  deviceId: string | null | undefined;
}

export interface UseMessagesResult {
  messages: Message[];
  loading: boolean;
  error: string | null;
  /**
   * A text is queued in the outbox at once (the call resolves then) and goes out after everything
   * entered before it; it fails only for a text the outbox cannot take. With files nothing is
   * queued: the call resolves once the message is sent, and a failure of any step fails it.
   */
  send: (
    text: string,
    files?: readonly File[],
    replyToId?: string | null,
    onProgress?: (progress: UploadProgress) => void,
  ) => Promise<void>;
  refresh: () => Promise<void>;
  pending: readonly OutboxItem[];
  retryPending: (itemId: string) => void;
  cancelPending: (itemId: string) => void;
  /** The backend may hold messages before the first one of the list. */
  hasOlder: boolean;
  /** Loads the page of messages before the list's first; gives how many were added. */
  loadOlder: () => Promise<number>;
  /**
   * Loads older pages until `done` holds for the list, nothing older is left, or `maxPages` were
   * loaded.
   */
  loadOlderUntil: (done: (messages: readonly Message[]) => boolean, maxPages?: number) => Promise<void>;
  /**
   * Brings a message known from the cache into the list: the history down to it from the backend,
   * else the cache's messages from it on. Resolves true once it is in the list.
   */
  reveal: (message: Message) => Promise<boolean>;
}

interface ListState {
  messages: Message[];
  loading: boolean;
  error: string | null;
}

interface ChangeRow {
  id?: string;
  edited_at?: string | null;
  deleted_at?: string | null;
  recipient_device_id?: string;
}

// What the page shows of a message: the same for every row means a load brought nothing new.
function sameMessages(shown: readonly Message[], loaded: readonly Message[]): boolean {
  return (
    shown.length === loaded.length &&
    shown.every((m, i) => {
      const n = loaded[i]!;
      return (
        m.id === n.id &&
        m.editedAt === n.editedAt &&
        m.deletedAt === n.deletedAt &&
        m.keyVersion === n.keyVersion &&
        m.plaintext === n.plaintext
      );
    })
  );
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The messages of `next` that are new or differ from `prev`'s. */
function changedMessages(prev: readonly Message[], next: readonly Message[]): Message[] {
  const before = new Map(prev.map((m) => [m.id, m]));
  return next.filter((m) => before.get(m.id) !== m);
}

/** The most pages one reveal loads from the backend before it tries the cache. */
const revealPageLimit = 50;
/** The most cached messages one reveal adds (the cache keeps 1,000 per conversation). */
const revealCacheLimit = 1_000;

export function useMessages({ conversationId, userId, deviceId }: UseMessagesOptions): UseMessagesResult {
  const [list, setList] = useState<ListState>({ messages: [], loading: true, error: null });
  const [privateKey, setPrivateKey] = useState<Uint8Array | null>(null);
  // Loads wait until the store has answered, so rows are not shown undecrypted while it reads.
  const [keyKnown, setKeyKnown] = useState(false);
  const [pending, setPending] = useState<readonly OutboxItem[]>([]);
  const [hasOlder, setHasOlderState] = useState(false);

  // The latest values for handlers that outlive a render.
  const listRef = useRef<Message[]>([]);
  const conversationRef = useRef(conversationId);
  const keyRef = useRef<Uint8Array | null>(null);
  const keyKnownRef = useRef(false);
  const identityRef = useRef({ userId, deviceId });
  useEffect(() => {
    identityRef.current = { userId, deviceId };
  }, [userId, deviceId]);
  const hasOlderRef = useRef(false);
  const setHasOlder = useCallback((value: boolean) => {
    hasOlderRef.current = value;
    setHasOlderState(value);
  }, []);
  // Messages the backend gave (loads, older pages, live inserts, sends): a load of the newest keeps
  // those it no longer reaches before its answer; those only the cache gave do not stay.
  const fromBackendRef = useRef(new Set<string>());
  const olderRef = useRef<Promise<number> | null>(null);

  // Live changes that reach the list while a full load is out, kept over its answer.
  const [live] = useState(createLiveChanges);

  /** Changes the shown list; what it adds or changes goes to the cache unless it came from there. */
  const updateMessages = useCallback(
    (forConversation: string, change: (messages: Message[]) => Message[], fromCache = false) => {
      if (conversationRef.current !== forConversation) return;
      const next = change(listRef.current);
      if (next === listRef.current) return;
      live.note(listRef.current, next);
      const changed = fromCache ? [] : changedMessages(listRef.current, next);
      listRef.current = next;
      setList((prev) => ({ ...prev, messages: next }));
      for (const m of changed) fromBackendRef.current.add(m.id);
      if (changed.length > 0) void persistMessages(forConversation, changed);
    },
    [live],
  );

  const append = useCallback(
    (forConversation: string, message: Message) =>
      updateMessages(forConversation, (messages) =>
        messages.some((m) => m.id === message.id) ? messages : withInTimeOrder(messages, message),
      ),
    [updateMessages],
  );

  useEffect(() => {
    void pruneCache();
  }, []);

  // A new conversation starts empty, so nothing of the previous one stays in view; its cached
  // messages fill the list unless the backend's came first.
  useEffect(() => {
    conversationRef.current = conversationId;
    listRef.current = [];
    fromBackendRef.current = new Set();
    olderRef.current = null;
    setHasOlder(false);
    setList({ messages: [], loading: true, error: null });
    if (!conversationId) return;
    void loadCachedMessages(conversationId).then((cached) => {
      if (cached.length === 0 || conversationRef.current !== conversationId || listRef.current.length > 0)
        return;
      listRef.current = cached;
      // A load that already failed keeps its error: the list is then only the cached copy.
      setList((prev) => ({ messages: cached, loading: false, error: prev.error }));
    });
  }, [conversationId, setHasOlder]);

  useEffect(() => {
    keyRef.current = null;
    keyKnownRef.current = false;
    setPrivateKey(null);
    setKeyKnown(false);
    if (!userId || !deviceId) return;
    let current = true;
    loadDevicePrivateKey(secretStore, userId, deviceId)
      .then(
        (key) => {
          if (!current) return;
          keyRef.current = key;
          setPrivateKey(key);
        },
        (err: unknown) => console.warn("loading the device key failed", err),
      )
      .finally(() => {
        if (!current) return;
        keyKnownRef.current = true;
        setKeyKnown(true);
      });
    return () => {
      current = false;
    };
  }, [userId, deviceId]);

  useEffect(() => {
    if (!conversationId) {
      setPending([]);
      return;
    }
    let shown = 0;
    return subscribeOutbox(() => {
      const next = outboxFor(conversationId);
      const added = next.length > shown;
      shown = next.length;
      // A text just entered is drawn after its request has left: drawn in the Enter's own render,
      // it would hold the request back behind it. Every other change shows at once.
      if (added) startTransition(() => setPending(next));
      else setPending(next);
    });
  }, [conversationId]);

  const decrypt = useCallback(async (rows: Message[]): Promise<Message[]> => {
    const key = keyRef.current;
    const ownDeviceId = identityRef.current.deviceId;
    if (!key || !ownDeviceId || rows.length === 0) return rows.map((m) => ({ ...m, plaintext: null }));
    return decryptMessages({
      client: supabaseClient,
      messages: rows,
      ownDeviceId,
      ownPrivateKey: key,
      aeadBatchDelegate: decryptBatch,
    });
  }, []);

  /** Loads the newest messages; false when the backend could not be read. */
  const loadList = useCallback(async (): Promise<boolean> => {
    const id = conversationRef.current;
    if (!id) return true;
    if (listRef.current.length === 0) setList((prev) => ({ ...prev, loading: true }));
    const mark = live.begin();
    try {
      const read = await decrypt(await fetchMessages(supabaseClient, id));
      if (conversationRef.current !== id) return true;
      const answer = live.keep(read, listRef.current, mark);
      // In time order: live inserts and older pages that came while it was out join its answer.
      const loaded = inTimeOrder(joinNewest(answer, listRef.current, fromBackendRef.current));
      // Older messages kept from before: whether there are more is what their paging said.
      if (loaded.length === answer.length) setHasOlder(read.length >= historyPageSize);
      for (const m of read) fromBackendRef.current.add(m.id);
      // A load that found nothing new keeps the shown list, so the page does not draw it again.
      const messages = sameMessages(listRef.current, loaded) ? listRef.current : loaded;
      listRef.current = messages;
      setList((prev) =>
        prev.messages === messages && !prev.loading && prev.error === null
          ? prev
          : { messages, loading: false, error: null },
      );
      // Rows that did not change are not written again.
      void persistMessages(id, answer);
      return true;
    } catch (err) {
      if (conversationRef.current !== id) return true;
      setList((prev) => ({ ...prev, loading: false, error: failureMessage(err) || loadFailedText }));
      return false;
    } finally {
      live.end();
    }
  }, [decrypt, live, setHasOlder]);

  /** Puts messages before the list's first, in time order; gives how many were new. */
  const prepend = useCallback(
    (forConversation: string, older: readonly Message[], fromCache: boolean): number => {
      const known = new Set(listRef.current.map((m) => m.id));
      const fresh = older.filter((m) => !known.has(m.id));
      if (fresh.length === 0) return 0;
      updateMessages(forConversation, (messages) => inTimeOrder([...fresh, ...messages]), fromCache);
      return conversationRef.current === forConversation ? fresh.length : 0;
    },
    [updateMessages],
  );

  const loadOlder = useCallback((): Promise<number> => {
    const id = conversationRef.current;
    if (!id || listRef.current.length === 0) return Promise.resolve(0);
    olderRef.current ??= (async () => {
      try {
        const rows = await decrypt(await fetchOlderMessages(supabaseClient, id, listRef.current));
        if (conversationRef.current !== id) return 0;
        for (const m of rows) fromBackendRef.current.add(m.id);
        setHasOlder(rows.length >= historyPageSize);
        return prepend(id, rows, false);
      } catch (err) {
        // The backend cannot be read: the cache may know more.
        console.warn("loading older messages failed", err);
        const oldest = listRef.current[0];
        const cached = oldest ? await loadCachedMessagesBefore(id, oldest.createdAt, historyPageSize) : [];
        if (conversationRef.current !== id) return 0;
        if (cached.length === 0) setHasOlder(false);
        return prepend(id, cached, true);
      }
    })().finally(() => {
      olderRef.current = null;
    });
    return olderRef.current;
  }, [decrypt, prepend, setHasOlder]);

  const loadOlderUntil = useCallback(
    async (done: (messages: readonly Message[]) => boolean, maxPages = revealPageLimit) => {
      const id = conversationRef.current;
      for (let page = 0; page < maxPages; page++) {
        if (conversationRef.current !== id || !hasOlderRef.current || done(listRef.current)) return;
        if ((await loadOlder()) === 0) return;
      }
    },
    [loadOlder],
  );

  const reveal = useCallback(
    async (message: Message): Promise<boolean> => {
      const id = conversationRef.current;
      if (!id || message.conversationId !== id) return false;
      const at = Date.parse(message.createdAt);
      const present = (messages: readonly Message[]) => messages.some((m) => m.id === message.id);
      const reached = (messages: readonly Message[]) =>
        present(messages) || (messages[0] !== undefined && Date.parse(messages[0].createdAt) <= at);
      await loadOlderUntil(reached);
      if (present(listRef.current)) return true;
      // Not among the backend's pages (or no backend): the cache's messages from it on.
      const oldest = listRef.current[0];
      if (!oldest || conversationRef.current !== id) return false;
      const cached = await loadCachedMessagesBefore(
        id,
        oldest.createdAt,
        revealCacheLimit,
        message.createdAt,
      );
      prepend(id, cached, true);
      return present(listRef.current);
    },
    [loadOlderUntil, prepend],
  );

  const fullLoad = useCallback(async () => {
    await loadList();
  }, [loadList]);

  /** Fetches a row until it is visible and opens, within the tries; null when it never showed. */
  const refetchUntilReadable = useCallback(
    async (messageId: string, what: string, alive: () => boolean): Promise<Message | null> => {
      let result: Message | null = null;
      for (let attempt = 0; attempt < refetchTries && alive(); attempt++) {
        let row: Message | null;
        try {
          row = await fetchMessage(supabaseClient, messageId);
        } catch (err) {
          console.warn(what, err);
          return null;
        }
        if (!row) {
          await sleep(missingRowWaitMs * (attempt + 1));
          continue;
        }
        const [opened] = await decrypt([row]);
        result = opened ?? null;
        if (result?.plaintext != null) break;
        await sleep(undecryptableWaitMs * (attempt + 1));
      }
      return alive() ? result : null;
    },
    [decrypt],
  );

  // Live changes and catch-up, while the conversation and this installation's identity are known.
  useEffect(() => {
    if (!conversationId || !userId || !deviceId || !keyKnown) return;
    const id = conversationId;
    let alive = true;
    const isAlive = () => alive && conversationRef.current === id;
    let queue: string[] = [];
    let flushTimer: ReturnType<typeof setTimeout> | null = null;

    const handleInsert = async (messageId: string) => {
      if (listRef.current.some((m) => m.id === messageId)) return;
      const message = await refetchUntilReadable(messageId, "handleInsert refetch failed", isAlive);
      if (message) append(id, message);
    };

    // Inserts whose event carries the whole row open from it, without reading the table again;
    // those that came in the same turn of the event loop open in one batch.
    let arrived: Message[] = [];
    let openTimer: ReturnType<typeof setTimeout> | null = null;
    const openArrived = async () => {
      openTimer = null;
      const rows = arrived.filter((m) => !listRef.current.some((shown) => shown.id === m.id));
      arrived = [];
      if (rows.length === 0) return;
      let opened: Message[];
      try {
        opened = await decrypt(rows);
      } catch (err) {
        console.warn("opening live inserts failed", err);
        opened = rows.map((m) => ({ ...m, plaintext: null }));
      }
      if (!isAlive()) return;
      const readable = opened.filter((m) => m.plaintext != null);
      if (readable.length > 0) {
        updateMessages(id, (messages) => {
          const fresh = readable.filter((m) => !messages.some((shown) => shown.id === m.id));
          return fresh.length === 0 ? messages : inTimeOrder([...messages, ...fresh]);
        });
      }
      // Those this device cannot open yet (a key may be on the way) go the way of a bare insert.
      for (const m of opened) {
        if (m.plaintext != null) continue;
        queue.push(m.id);
        flushTimer ??= setTimeout(flush, insertFlushMs);
      }
    };

    const handleUpdate = async (row: ChangeRow) => {
      const messageId = row.id;
      if (!messageId) return;
      const editedAt = row.edited_at ?? null;
      const deletedAt = row.deleted_at ?? null;
      updateMessages(id, (messages) =>
        messages.some((m) => m.id === messageId)
          ? messages.map((m) => (m.id === messageId ? { ...m, editedAt, deletedAt } : m))
          : messages,
      );
      if (!editedAt || deletedAt) return;
      const message = await refetchUntilReadable(messageId, "handleUpdate refetch failed", isAlive);
      if (message) updateMessages(id, (messages) => messages.map((m) => (m.id === messageId ? message : m)));
    };

    // One load at a time; asked for while one runs, it runs once more after it, so the last load
    // began after the last request.
    let stale = false;
    const load = createCoalescedRunner(async () => {
      if (!isAlive()) return;
      stale = !(await loadList());
    });

    const flush = () => {
      flushTimer = null;
      const rows = queue;
      queue = [];
      if (rows.length > insertBurstLimit) void load();
      else for (const messageId of rows) void handleInsert(messageId);
    };

    let channel: NamedChannel | null = null;
    const subscribe = () => {
      channel?.close();
      channel = openNamedChannel(supabaseClient, `conv:${id}`, (ch) =>
        ch
          .on(
            "postgres_changes",
            { event: "*", schema: "public", table: "messages", filter: `conversation_id=eq.${id}` },
            (payload) => {
              if (!alive) return;
              if (payload.eventType === "INSERT") {
                const row = payload.new as Record<string, unknown>;
                const messageId = (row as ChangeRow).id;
                if (!messageId) return;
                const message = messageFromChange(row);
                if (message && message.conversationId === id) {
                  arrived.push(message);
                  openTimer ??= setTimeout(() => void openArrived(), 0);
                  return;
                }
                queue.push(messageId);
                flushTimer ??= setTimeout(flush, insertFlushMs);
              } else if (payload.eventType === "UPDATE") {
                void handleUpdate(payload.new as ChangeRow);
              } else if (payload.eventType === "DELETE") {
                const gone = (payload.old as ChangeRow).id;
                if (!gone) return;
                updateMessages(id, (messages) => messages.filter((m) => m.id !== gone));
                void deleteCachedMessage(gone);
              }
            },
          )
          .on(
            "postgres_changes",
            {
              event: "INSERT",
              schema: "public",
              table: "conversation_keys",
              filter: `conversation_id=eq.${id}`,
            },
            (payload) => {
              // A key for this device: rows that could not be opened may open now.
              if (alive && (payload.new as ChangeRow).recipient_device_id === deviceId) void load();
            },
          )
          .subscribe(loadOnEveryJoin(load)),
      );
    };

    void load();
    subscribe();

    let lastCatchUp = Number.NEGATIVE_INFINITY;
    const catchUp = () => {
      // After a failed load the gate stays open: the list is known to be behind.
      if (!stale && Date.now() - lastCatchUp < catchUpIntervalMs) return;
      lastCatchUp = Date.now();
      void load();
      subscribe();
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") catchUp();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("online", catchUp);

    return () => {
      alive = false;
      if (flushTimer) clearTimeout(flushTimer);
      if (openTimer) clearTimeout(openTimer);
      queue = [];
      arrived = [];
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("online", catchUp);
      channel?.close();
    };
  }, [
    conversationId,
    userId,
    deviceId,
    keyKnown,
    loadList,
    refetchUntilReadable,
    append,
    updateMessages,
    decrypt,
  ]);

  /** Sends one plaintext as it is to a conversation; throws what sending throws. */
  const sendText = useCallback(
    async (toConversation: string, plaintext: string, replyToId: string | null) => {
      const { userId: sender, deviceId: device } = identityRef.current;
      const key = keyRef.current;
      if (!sender || !device || !key) throw new Error(privateKeyMissingText);
      const message = await sendMessage({
        client: supabaseClient,
        conversationId: toConversation,
        plaintext,
        senderUserId: sender,
        senderDeviceId: device,
        senderPrivateKey: key,
        replyToId,
      });
      append(toConversation, { ...message, plaintext });
    },
    [append],
  );

  // Sends run one after another in the order they were asked for, texts and files alike.
  const chainRef = useRef<Promise<void>>(Promise.resolve());
  const serial = useCallback((task: () => Promise<void>): Promise<void> => {
    const run = chainRef.current.then(task);
    chainRef.current = run.catch(() => undefined);
    return run;
  }, []);

  const ready = privateKey !== null && Boolean(userId) && Boolean(deviceId);
  const kickOutbox = useOutboxRetry({ conversationId: conversationId ?? null, ready, sendText, serial });

  const send = useCallback(
    async (
      text: string,
      files: readonly File[] = [],
      replyToId: string | null = null,
      onProgress?: (progress: UploadProgress) => void,
    ) => {
      const trimmed = text.trim();
      const id = conversationRef.current;
      const { userId: sender, deviceId: device } = identityRef.current;
      if ((trimmed === "" && files.length === 0) || !id || !sender || !device) return;
      if (trimmed.length > messageTextLimit) throw new Error(messageTooLongText);
      // A device without its key could never send what it queues.
      if (keyKnownRef.current && !keyRef.current) throw new Error(privateKeyMissingText);
      if (files.length > 0) {
        await serial(async () => {
          const key = keyRef.current;
          if (!key) throw new Error(privateKeyMissingText);
          const message = await sendMessageWithFiles({
            client: supabaseClient,
            conversationId: id,
            text: trimmed,
            files,
            replyToId,
            senderUserId: sender,
            senderDeviceId: device,
            senderPrivateKey: key,
            onProgress,
          });
          append(id, message);
        });
        return;
      }
      const command = parseTempMessageCommand(trimmed);
      const plaintext = command ? ephemeralPayloadText(command.text, command.seconds * 1000) : trimmed;
      enqueueOutbox({ conversationId: id, text: plaintext, replyToId, error: null });
      kickOutbox();
    },
    [append, serial, kickOutbox],
  );

  const retryPending = useCallback(
    (itemId: string) => {
      const id = conversationRef.current;
      if (!id || !releaseOutboxItem(id, itemId)) return;
      kickOutbox();
    },
    [kickOutbox],
  );

  const cancelPending = useCallback((itemId: string) => {
    const id = conversationRef.current;
    if (id) removeOutboxItem(id, itemId);
  }, []);

  return useMemo(
    () => ({
      ...list,
      send,
      refresh: fullLoad,
      pending,
      retryPending,
      cancelPending,
      hasOlder,
      loadOlder,
      loadOlderUntil,
      reveal,
    }),
    [list, send, fullLoad, pending, retryPending, cancelPending, hasOlder, loadOlder, loadOlderUntil, reveal],
  );
}
