import type { SupabaseClient } from "@supabase/supabase-js";
import { messageColumns, type Message, type MessageRow } from "./message";
import { messageFromRow } from "./messageCrypto";

// A conversation's history before what the page holds, one page at a time, and the rules by which
// a load of the newest messages joins the older ones already shown.

/** Messages per page of older history. */
export const historyPageSize = 100;

/**
 * Up to `limit` messages before `oldest`, oldest first. The page's boundary time is read again
 * with `<=`, so messages sharing it with `oldest` are not skipped; those already held are left out.
 */
export async function fetchOlderMessages(
  client: SupabaseClient,
  conversationId: string,
  held: readonly Message[],
  limit = historyPageSize,
): Promise<Message[]> {
  const oldest = held[0];
  if (!oldest) return [];
  const atBoundary = held.filter((m) => m.createdAt === oldest.createdAt).map((m) => m.id);
  const { data, error } = await client
    .from("messages")
    .select(messageColumns)
    .eq("conversation_id", conversationId)
    .lte("created_at", oldest.createdAt)
    .order("created_at", { ascending: false })
    .order("id", { ascending: false })
    .limit(limit + atBoundary.length)
    .returns<MessageRow[]>();
  if (error) throw error;
  const known = new Set(atBoundary);
  return data
    .filter((row) => !known.has(row.id))
    .slice(0, limit)
    .map(messageFromRow)
    .reverse();
}

const timeOf = (m: Message) => Date.parse(m.createdAt);

/** Oldest first by the backend's time; messages of one time keep their order. */
export function inTimeOrder(messages: readonly Message[]): Message[] {
  return messages
    .map((message, order) => ({ message, order, at: timeOf(message) }))
    .sort((a, b) => a.at - b.at || a.order - b.order)
    .map((entry) => entry.message);
}

/**
 * The list with one more message at its place by the backend's time, after those of the same
 * time: live inserts are opened concurrently and reach the list in any order.
 */
export function withInTimeOrder(messages: readonly Message[], message: Message): Message[] {
  const at = timeOf(message);
  let index = messages.length;
  while (index > 0 && timeOf(messages[index - 1] as Message) > at) index--;
  return [...messages.slice(0, index), message, ...messages.slice(index)];
}

/**
 * The list after a load of the newest messages: the load, with the older messages the backend
 * gave before (earlier loads, older pages) that it no longer reaches, as long as it shares a
 * message with the list (else a gap would open between them, and they go). Messages known only
 * from the local cache go too: the backend's answer stands for them.
 */
export function joinNewest(
  loaded: readonly Message[],
  shown: readonly Message[],
  fromBackend: ReadonlySet<string>,
): Message[] {
  const first = loaded[0];
  if (!first) return [...loaded];
  const loadedIds = new Set(loaded.map((m) => m.id));
  if (!shown.some((m) => loadedIds.has(m.id))) return [...loaded];
  const older = shown.filter(
    (m) => fromBackend.has(m.id) && !loadedIds.has(m.id) && timeOf(m) <= timeOf(first),
  );
  return [...older, ...loaded];
}
