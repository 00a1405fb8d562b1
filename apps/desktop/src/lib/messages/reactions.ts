import type { SupabaseClient } from "@supabase/supabase-js";
import { getCurrentUserId, selectIn } from "../conversations/conversations";

// Reactions on messages, and the exclusive vote of polls built on them. The writer is always the
// backend client's current user at the time of the call.

export interface ReactionSummary {
  emoji: string;
  count: number;
  /** In row order. */
  userIds: string[];
  mine: boolean;
}

export interface ReactionRow {
  message_id: string;
  user_id: string;
  emoji: string;
  created_at?: string;
}

/** Distinct reactions one user may leave on one message (the backend refuses more). */
export const reactionsPerUserMax = 20;

/**
 * Per message, one summary per emoji in the order each emoji first occurs among the rows. Of one
 * user's reactions on a message only the first 20 count, as the backend allows no more.
 */
export function summarizeReactions(
  rows: readonly ReactionRow[],
  userId: string | null | undefined,
): Map<string, ReactionSummary[]> {
  const byMessage = new Map<string, ReactionSummary[]>();
  const perUser = new Map<string, number>();
  for (const row of rows) {
    const who = `${row.message_id} ${row.user_id}`;
    const count = perUser.get(who) ?? 0;
    if (count >= reactionsPerUserMax) continue;
    perUser.set(who, count + 1);
    let list = byMessage.get(row.message_id);
    if (!list) byMessage.set(row.message_id, (list = []));
    let summary = list.find((s) => s.emoji === row.emoji);
    if (!summary) list.push((summary = { emoji: row.emoji, count: 0, userIds: [], mine: false }));
    summary.count += 1;
    summary.userIds.push(row.user_id);
    if (userId && row.user_id === userId) summary.mine = true;
  }
  return byMessage;
}

/** `next`, with the summaries of each message that read the same as before taken from `prev`. */
export function keepUnchangedSummaries(
  prev: ReadonlyMap<string, ReactionSummary[]>,
  next: Map<string, ReactionSummary[]>,
): Map<string, ReactionSummary[]> {
  for (const [messageId, list] of next) {
    const before = prev.get(messageId);
    if (before && JSON.stringify(before) === JSON.stringify(list)) next.set(messageId, before);
  }
  return next;
}

export interface VotePlan {
  /** The user's reactions to remove, one after the other. */
  remove: string[];
  add: string | null;
}

/** Choosing the own vote withdraws it; choosing another option moves it. */
export function planExclusiveVote(
  summaries: readonly ReactionSummary[],
  emoji: string,
  optionEmojis: readonly string[],
): VotePlan {
  const mineAmongOptions = summaries.filter((s) => optionEmojis.includes(s.emoji) && s.mine);
  const hadIt = mineAmongOptions.some((s) => s.emoji === emoji);
  return { remove: mineAmongOptions.map((s) => s.emoji), add: hadIt ? null : emoji };
}

/** The channel of a set of messages' reactions. */
export const reactionsChannelName = (messageIds: readonly string[]) =>
  `reactions:${messageIds.join(",").slice(0, 32)}`;

export async function listReactionsForMessages(
  client: SupabaseClient,
  messageIds: readonly string[],
): Promise<ReactionRow[]> {
  return selectIn<ReactionRow>(messageIds, (chunk) =>
    client
      .from("message_reactions")
      .select("message_id, user_id, emoji, created_at")
      .in("message_id", chunk)
      .order("created_at"),
  );
}

export async function addReaction(client: SupabaseClient, messageId: string, emoji: string): Promise<void> {
  const userId = await getCurrentUserId(client);
  const { error } = await client
    .from("message_reactions")
    .insert({ message_id: messageId, user_id: userId, emoji });
  if (error) throw error;
}

export async function removeReaction(
  client: SupabaseClient,
  messageId: string,
  emoji: string,
): Promise<void> {
  const userId = await getCurrentUserId(client);
  const { error } = await client
    .from("message_reactions")
    .delete()
    .eq("message_id", messageId)
    .eq("user_id", userId)
    .eq("emoji", emoji);
  if (error) throw error;
}
