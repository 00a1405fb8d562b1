import { useEffect, useState } from "react";
import { observeCallPresence } from "../lib/call/callPresence";
import { supabaseClient } from "../lib/backend/supabaseClient";

const readEveryMs = 3000;

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((v, i) => v === b[i]);

/** The sorted ids of everyone in the conversation's call now, the own id included when in it. */
export function useCallPresence(conversationId: string | null | undefined): string[] {
  const [ids, setIds] = useState<string[]>([]);
  useEffect(() => {
    if (!conversationId) {
      setIds([]);
      return;
    }
    const update = (next: string[]) => setIds((prev) => (sameList(prev, next) ? prev : next));
    const { read } = observeCallPresence(supabaseClient, conversationId, update);
    read();
    // A channel the engine opened first carries no listeners of ours: the reading keeps up.
    const timer = window.setInterval(read, readEveryMs);
    return () => window.clearInterval(timer);
  }, [conversationId]);
  return ids;
}
