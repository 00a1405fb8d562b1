import { useEffect, useRef } from "react";
import { failureMessage, sendFailedText } from "../lib/messages/failureText";
import {
  bumpOutboxItem,
  isManualOutboxItem,
  isOutboxItemDue,
  outboxFor,
  outboxWorkerPeriodMs,
  removeOutboxItem,
} from "../lib/messages/outbox";

export interface OutboxRetryOptions {
  conversationId: string | null;
  /** The device key, the user and the device are all known. */
  ready: boolean;
  sendText: (conversationId: string, plaintext: string, replyToId: string | null) => Promise<void>;
}

/**
 * Resends the open conversation's due outbox items: once at set-up, every 10 s, and when the
 * window regains the network or the focus; never two runs at once, and not while offline.
 */
export function useOutboxRetry({ conversationId, ready, sendText }: OutboxRetryOptions): void {
  const sendRef = useRef(sendText);
  useEffect(() => {
    sendRef.current = sendText;
  }, [sendText]);

  useEffect(() => {
    if (!conversationId || !ready) return;
    let busy = false;
    let alive = true;
    const run = async () => {
      if (busy || !alive || navigator.onLine === false) return;
      busy = true;
      try {
        const due = outboxFor(conversationId).filter(
          (item) => isOutboxItemDue(item) && !isManualOutboxItem(item),
        );
        for (const item of due) {
          try {
            await sendRef.current(conversationId, item.text, item.replyToId);
            removeOutboxItem(conversationId, item.id);
          } catch (err) {
            bumpOutboxItem(conversationId, item.id, failureMessage(err) || sendFailedText);
          }
        }
      } finally {
        busy = false;
      }
    };
    const tick = () => void run();
    tick();
    const timer = setInterval(tick, outboxWorkerPeriodMs);
    window.addEventListener("online", tick);
    window.addEventListener("focus", tick);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener("online", tick);
      window.removeEventListener("focus", tick);
    };
  }, [conversationId, ready]);
}
