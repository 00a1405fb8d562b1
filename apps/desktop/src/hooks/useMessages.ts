import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { UploadProgress } from "../lib/attachments/attachments";
import { decryptBatch } from "../lib/messages/decryptWorkerClient";
import {
  deleteCachedMessage,
  loadCachedMessages,
  persistMessages,
  pruneCache,
} from "../lib/messages/messageCache";
import { loadDevicePrivateKey } from "../lib/devices/devices";
import {
  failureMessage,
  privateKeyMissingText,
  sendFailedText,
  loadFailedText,
} from "../lib/messages/failureText";
import { createLiveChanges } from "../lib/messages/liveChanges";
import type { Message } from "../lib/messages/message";
import { decryptMessages, fetchMessage, fetchMessages, sendMessage } from "../lib/messages/messageCrypto";
import { ephemeralPayloadText, parseTempMessageCommand } from "../lib/messages/payload";
import { sendMessageWithFiles } from "../lib/messages/sendWithFiles";
import {
  bumpOutboxItem,
  enqueueOutbox,
  outboxFor,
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
// in the worker, kept live from the "conv:" channel; and its sends, with failed texts handed to
// the outbox. The local cache (desktop program only) shows a conversation before the backend
// answers, or when it cannot be reached, and takes each full load as decrypted. Everything runs
// on the page's event loop; results that arrive after the page switched conversations are dropped.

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
  /** Resolves once a text is sent or queued in the outbox; fails only for what the outbox cannot take. */
  /** With files nothing is queued: a failure of any step fails the call. */
  send: (
    text: string,
    files?: readonly File[],
    replyToId?: string | null,
    onProgress?: (progress: UploadProgress) => void,
  ) => Promise<void>;
  refresh: () => Promise<void>;
  pending: readonly OutboxItem[];
  retryPending: (itemId: string) => Promise<void>;
  cancelPending: (itemId: string) => void;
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

export function useMessages({ conversationId, userId, deviceId }: UseMessagesOptions): UseMessagesResult {
  const [list, setList] = useState<ListState>({ messages: [], loading: true, error: null });
  const [privateKey, setPrivateKey] = useState<Uint8Array | null>(null);
  // Loads wait until the store has answered, so rows are not shown undecrypted while it reads.
  const [keyKnown, setKeyKnown] = useState(false);
  const [pending, setPending] = useState<readonly OutboxItem[]>([]);

  // The latest values for handlers that outlive a render.
  const listRef = useRef<Message[]>([]);
  const conversationRef = useRef(conversationId);
  const keyRef = useRef<Uint8Array | null>(null);
  const identityRef = useRef({ userId, deviceId });
  useEffect(() => {
    identityRef.current = { userId, deviceId };
  }, [userId, deviceId]);

  // Live changes that reach the list while a full load is out, kept over its answer.
  const [live] = useState(createLiveChanges);

  const updateMessages = useCallback(
    (forConversation: string, change: (messages: Message[]) => Message[]) => {
      if (conversationRef.current !== forConversation) return;
      const next = change(listRef.current);
      if (next === listRef.current) return;
      live.note(listRef.current, next);
      listRef.current = next;
      setList((prev) => ({ ...prev, messages: next }));
    },
    [live],
  );

  const append = useCallback(
    (forConversation: string, message: Message) =>
      updateMessages(forConversation, (messages) =>
        messages.some((m) => m.id === message.id) ? messages : [...messages, message],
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
    setList({ messages: [], loading: true, error: null });
    if (!conversationId) return;
    void loadCachedMessages(conversationId).then((cached) => {
      if (cached.length === 0 || conversationRef.current !== conversationId || listRef.current.length > 0)
        return;
      listRef.current = cached;
      // A load that already failed keeps its error: the list is then only the cached copy.
      setList((prev) => ({ messages: cached, loading: false, error: prev.error }));
    });
  }, [conversationId]);

  useEffect(() => {
    keyRef.current = null;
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
        if (current) setKeyKnown(true);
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
    return subscribeOutbox(() => setPending(outboxFor(conversationId)));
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
      const loaded = live.keep(read, listRef.current, mark);
      // A load that found nothing new keeps the shown list, so the page does not draw it again.
      const messages = sameMessages(listRef.current, loaded) ? listRef.current : loaded;
      listRef.current = messages;
      setList((prev) =>
        prev.messages === messages && !prev.loading && prev.error === null
          ? prev
          : { messages, loading: false, error: null },
      );
      if (messages === loaded) void persistMessages(id, messages);
      return true;
    } catch (err) {
      if (conversationRef.current !== id) return true;
      setList((prev) => ({ ...prev, loading: false, error: failureMessage(err) || loadFailedText }));
      return false;
    } finally {
      live.end();
    }
  }, [decrypt, live]);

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
                const messageId = (payload.new as ChangeRow).id;
                if (!messageId) return;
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
      queue = [];
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("online", catchUp);
      channel?.close();
    };
  }, [conversationId, userId, deviceId, keyKnown, loadList, refetchUntilReadable, append, updateMessages]);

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
      const key = keyRef.current;
      if (!key) throw new Error(privateKeyMissingText);
      if (files.length > 0) {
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
        return;
      }
      const command = parseTempMessageCommand(trimmed);
      const plaintext = command ? ephemeralPayloadText(command.text, command.seconds * 1000) : trimmed;
      try {
        await sendText(id, plaintext, replyToId);
      } catch (err) {
        enqueueOutbox({
          conversationId: id,
          text: plaintext,
          replyToId,
          error: failureMessage(err) || sendFailedText,
        });
      }
    },
    [sendText, append],
  );

  const ready = privateKey !== null && Boolean(userId) && Boolean(deviceId);
  useOutboxRetry({ conversationId: conversationId ?? null, ready, sendText });

  const retryPending = useCallback(
    async (itemId: string) => {
      const id = conversationRef.current;
      if (!id) return;
      const item = bumpOutboxItem(id, itemId, null);
      if (!item || !keyRef.current || !identityRef.current.userId || !identityRef.current.deviceId) return;
      try {
        await sendText(id, item.text, item.replyToId);
        removeOutboxItem(id, itemId);
      } catch (err) {
        bumpOutboxItem(id, itemId, failureMessage(err) || sendFailedText);
      }
    },
    [sendText],
  );

  const cancelPending = useCallback((itemId: string) => {
    const id = conversationRef.current;
    if (id) removeOutboxItem(id, itemId);
  }, []);

  return useMemo(
    () => ({ ...list, send, refresh: fullLoad, pending, retryPending, cancelPending }),
    [list, send, fullLoad, pending, retryPending, cancelPending],
  );
}
