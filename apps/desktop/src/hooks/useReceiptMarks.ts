import { useEffect, useRef } from "react";
import type { Message } from "../lib/messages/message";
import { markDelivered, markMessagesRead } from "../lib/messages/receipts";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { afterNextPaint } from "../lib/ui/afterPaint";

/**
 * Marks others' messages in the open conversation delivered and read, each once per page
 * lifetime, focused window or not. The marks go after the frame that draws a new message, so
 * their requests do not hold it back. A failed delivered mark is logged, not retried; a failed
 * read mark is tried again with the list's next change.
 */
export function useReceiptMarks(messages: readonly Message[], userId: string) {
  const delivered = useRef(new Set<string>());
  const read = useRef(new Set<string>());
  const othersKey = messages
    .filter((m) => m.senderId !== userId)
    .map((m) => m.id)
    .join(",");
  useEffect(() => {
    if (!userId || othersKey === "") return;
    const ids = othersKey.split(",");
    // The unmarked are picked when the marks go: a change before then leaves none out.
    return afterNextPaint(() => {
      const toDeliver = ids.filter((id) => !delivered.current.has(id));
      const toRead = ids.filter((id) => !read.current.has(id));
      for (const id of toDeliver) delivered.current.add(id);
      for (const id of toRead) read.current.add(id);
      if (toDeliver.length > 0)
        markDelivered(supabaseClient, toDeliver).catch((err: unknown) =>
          console.warn("markDelivered failed", err),
        );
      if (toRead.length > 0)
        markMessagesRead(supabaseClient, toRead).catch((err: unknown) => {
          for (const id of toRead) read.current.delete(id);
          console.warn("markMessagesRead failed", err);
        });
    });
  }, [othersKey, userId]);
}
