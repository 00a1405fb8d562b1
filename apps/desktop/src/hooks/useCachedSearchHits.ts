import { useEffect, useState } from "react";
import { cachedSearchLimit, searchCachedMessages, type CachedMessage } from "../lib/messages/messageCache";

/** Queries shorter than this search only the loaded messages. */
export const cachedSearchMinLength = 2;

const none: readonly CachedMessage[] = [];

/**
 * The local cache's hits for a conversation search (empty outside the desktop program). An answer
 * that arrives after the query or the conversation changed is dropped.
 */
export function useCachedSearchHits(conversationId: string | null, query: string): readonly CachedMessage[] {
  const [hits, setHits] = useState<{ key: string; messages: readonly CachedMessage[] }>({
    key: "",
    messages: none,
  });
  const trimmed = query.trim();
  const key =
    conversationId && trimmed.length >= cachedSearchMinLength ? `${conversationId}\n${trimmed}` : "";

  useEffect(() => {
    if (!conversationId || key === "") return;
    let current = true;
    void searchCachedMessages(conversationId, trimmed, cachedSearchLimit).then((messages) => {
      if (current) setHits({ key, messages });
    });
    return () => {
      current = false;
    };
  }, [conversationId, trimmed, key]);

  // Hits of an earlier query stay out while the new one is asked.
  return hits.key === key && key !== "" ? hits.messages : none;
}
