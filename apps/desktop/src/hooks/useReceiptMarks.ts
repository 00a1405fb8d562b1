import { useEffect, useRef } from "react";
import type { Message } from "../lib/messages/message";
import { markDelivered, markMessagesRead } from "../lib/messages/receipts";
import { supabaseClient } from "../lib/backend/supabaseClient";

/**
 * Marks others' messages in the open conversation: each delivered once per page lifetime, all read
 * again on every change of the list, focused window or not. Failures are logged, not retried.
 */
export function useReceiptMarks(messages: readonly Message[], userId: string) {
  const delivered = useRef(new Set<string>());
  const othersKey = messages
    .filter((m) => m.senderId !== userId)
    .map((m) => m.id)
    .join(",");
  useEffect(() => {
    if (!userId || othersKey === "") return;
    const ids = othersKey.split(",");
    const fresh = ids.filter((id) => !delivered.current.has(id));
    for (const id of fresh) delivered.current.add(id);
    markDelivered(supabaseClient, fresh).catch((err: unknown) => console.warn("markDelivered failed", err));
    markMessagesRead(supabaseClient, ids).catch((err: unknown) =>
      console.warn("markMessagesRead failed", err),
    );
  }, [othersKey, userId]);
}
