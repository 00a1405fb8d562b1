import type { SupabaseClient } from "@supabase/supabase-js";
import {
  fetchUserSummaries,
  getCurrentUserId,
  userSummaryColumns,
  userSummaryFromRow,
  type UserSummary,
  type UserSummaryRow,
} from "../conversations/conversations";

// Friendships: one row per pair of users, always addressed by the ordered pair. A request is
// pending until the other side accepts; cancel, decline and unfriend all delete the row.

export type FriendshipStatus = "pending" | "accepted";
export type FriendshipDirection = "outgoing" | "incoming";

export interface Friendship {
  peer: UserSummary;
  status: FriendshipStatus;
  direction: FriendshipDirection;
  createdAt: string;
  acceptedAt: string | null;
}

export const searchMinChars = 2;

export function orderedPair(a: string, b: string): { lo: string; hi: string } {
  return a < b ? { lo: a, hi: b } : { lo: b, hi: a };
}

/** Users whose name starts with the query (2 characters at least), never the user. */
export async function searchUsers(client: SupabaseClient, query: string, limit = 10): Promise<UserSummary[]> {
  const text = query.trim();
  if (text.length < searchMinChars) return [];
  const me = await getCurrentUserId(client);
  const { data, error } = await client
    .from("profiles")
    .select(userSummaryColumns)
    .ilike("username", `${text}%`)
    .neq("user_id", me)
    .limit(limit);
  if (error) throw error;
  return ((data ?? []) as UserSummaryRow[]).map(userSummaryFromRow);
}

interface FriendshipRow {
  user_lo: string;
  user_hi: string;
  status: FriendshipStatus;
  requested_by: string;
  created_at: string;
  accepted_at: string | null;
}

function missingPeer(userId: string): UserSummary {
  return { userId, username: "?", displayName: "?", avatarUrl: null };
}

/** The user's friendships and requests, newest request first (the row policies pick the rows). */
export async function listFriendships(client: SupabaseClient): Promise<Friendship[]> {
  const me = await getCurrentUserId(client);
  const { data, error } = await client
    .from("friendships")
    .select("user_lo, user_hi, status, requested_by, created_at, accepted_at")
    .order("created_at", { ascending: false });
  if (error) throw error;
  const rows = (data ?? []) as FriendshipRow[];
  if (rows.length === 0) return [];
  const peerOf = (row: FriendshipRow) => (row.user_lo === me ? row.user_hi : row.user_lo);
  const profiles = await fetchUserSummaries(client, [...new Set(rows.map(peerOf))]);
  return rows.map((row) => ({
    peer: profiles.get(peerOf(row)) ?? missingPeer(peerOf(row)),
    status: row.status,
    direction: row.requested_by === me ? "outgoing" : "incoming",
    createdAt: row.created_at,
    acceptedAt: row.accepted_at,
  }));
}

export async function sendFriendRequest(client: SupabaseClient, targetUserId: string): Promise<void> {
  const { error } = await client.rpc("send_friend_request", { target_user_id: targetUserId });
  if (error) throw error;
}

export async function acceptFriendship(client: SupabaseClient, peerId: string): Promise<void> {
  const { lo, hi } = orderedPair(await getCurrentUserId(client), peerId);
  const { data, error } = await client
    .from("friendships")
    .update({ status: "accepted" })
    .eq("user_lo", lo)
    .eq("user_hi", hi)
    .select("status");
  if (error) throw error;
  // A request withdrawn meanwhile updates nothing; that is no acceptance.
  if (!data || data.length === 0) throw new Error("ERR_FRIEND_BAD_TRANSITION: the request is gone");
}

/** Unfriend, cancel and decline alike. */
export async function removeFriendship(client: SupabaseClient, peerId: string): Promise<void> {
  const { lo, hi } = orderedPair(await getCurrentUserId(client), peerId);
  const { error } = await client.from("friendships").delete().eq("user_lo", lo).eq("user_hi", hi);
  if (error) throw error;
}

export interface FriendshipCounts {
  acceptedCount: number;
  outgoingCount: number;
  incomingCount: number;
}

export function countFriendships(list: readonly Friendship[]): FriendshipCounts {
  const counts = { acceptedCount: 0, outgoingCount: 0, incomingCount: 0 };
  for (const f of list) {
    if (f.status === "accepted") counts.acceptedCount += 1;
    else if (f.direction === "outgoing") counts.outgoingCount += 1;
    else counts.incomingCount += 1;
  }
  return counts;
}

/** What a search hit's row offers, by the user's friendship with that person. */
export type SearchHitAction = "friends" | "sent" | "accept" | "request";

export function searchHitAction(list: readonly Friendship[], userId: string): SearchHitAction {
  const f = list.find((entry) => entry.peer.userId === userId);
  if (!f) return "request";
  if (f.status === "accepted") return "friends";
  return f.direction === "outgoing" ? "sent" : "accept";
}
