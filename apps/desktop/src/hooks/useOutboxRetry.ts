import { useCallback, useEffect, useRef } from "react";
import { failureMessage, isRefusedSend, refusalText, sendFailedText } from "../lib/messages/failureText";
import { useBackendConnection } from "./useBackendConnection";
import {
  bumpOutboxItem,
  outboxDueNow,
  isHeldOutboxItem,
  isOutboxItemDue,
  outboxFor,
  outboxWorkerPeriodMs,
  refuseOutboxItem,
  removeOutboxItem,
  type OutboxItem,
} from "../lib/messages/outbox";
import { withWrittenAt } from "../lib/messages/payload";

/** A text that goes out this long after it was written carries the time it was written. */
export const writtenAtAfterMs = 5_000;

export type SendText = (conversationId: string, plaintext: string, replyToId: string | null) => Promise<void>;

/** What an item sends now: its plaintext, with the time it was written when it waited. */
export function plaintextToSend(item: OutboxItem, now: number): string {
  const written = Date.parse(item.createdAt);
  return now - written > writtenAtAfterMs ? withWrittenAt(item.text, item.createdAt) : item.text;
}

/**
 * Sends a conversation's outbox in the order it was written, one item at a time. An item that is
 * not due again yet stops the run, so nothing overtakes a text that waits for the backend; an item
 * the backend refused waits for the user and holds the others back no longer.
 */
export async function drainOutbox(conversationId: string, sendText: SendText, alive: () => boolean) {
  for (;;) {
    if (!alive() || navigator.onLine === false) return;
    const next = outboxFor(conversationId).find((item) => !isHeldOutboxItem(item));
    if (!next || !isOutboxItemDue(next)) return;
    try {
      await sendText(conversationId, plaintextToSend(next, Date.now()), next.replyToId);
      removeOutboxItem(conversationId, next.id);
    } catch (err) {
      if (isRefusedSend(err)) {
        refuseOutboxItem(conversationId, next.id, refusalText(err));
      } else {
        bumpOutboxItem(conversationId, next.id, failureMessage(err) || sendFailedText);
        return;
      }
    }
  }
}

export interface OutboxRetryOptions {
  conversationId: string | null;
  /** The device key, the user and the device are all known. */
  ready: boolean;
  sendText: SendText;
  /** Runs a task after every send the page started before it (texts and files keep one order). */
  serial: (task: () => Promise<void>) => Promise<void>;
}

/**
 * Sends the open conversation's outbox: when asked (the returned function, called after a text is
 * entered), once at set-up, every 10 s, when the window regains the network or the focus, and at
 * once (whatever the items' waits) when the connection to the backend is back.
 * A request while a run is waiting to start adds nothing; runs never overlap. Page thread only.
 */
export function useOutboxRetry({ conversationId, ready, sendText, serial }: OutboxRetryOptions): () => void {
  const sendRef = useRef(sendText);
  useEffect(() => {
    sendRef.current = sendText;
  }, [sendText]);
  const kickRef = useRef<() => void>(() => undefined);

  useEffect(() => {
    if (!conversationId || !ready) {
      kickRef.current = () => undefined;
      return;
    }
    let alive = true;
    let waiting = false;
    const kick = () => {
      if (waiting || !alive) return;
      waiting = true;
      void serial(async () => {
        waiting = false;
        await drainOutbox(
          conversationId,
          (...args) => sendRef.current(...args),
          () => alive,
        );
      });
    };
    kickRef.current = kick;
    kick();
    const timer = setInterval(kick, outboxWorkerPeriodMs);
    window.addEventListener("online", kick);
    window.addEventListener("focus", kick);
    return () => {
      alive = false;
      kickRef.current = () => undefined;
      clearInterval(timer);
      window.removeEventListener("online", kick);
      window.removeEventListener("focus", kick);
    };
  }, [conversationId, ready, serial]);

  const { restoredAt } = useBackendConnection();
  useEffect(() => {
    if (restoredAt === null || !conversationId) return;
    outboxDueNow(conversationId);
    kickRef.current();
  }, [restoredAt, conversationId]);

  return useCallback(() => kickRef.current(), []);
}
