import type { SupabaseClient } from "@supabase/supabase-js";
import { lastReadForBackend, withReadFloor, type LastReadMap } from "./lastRead";
import { ownAvatarUrl } from "../account/avatar";

// The page's data access for conversations and memberships. Every operation fails with the
// backend's error record when the backend answers with one.

export type ConversationType = "dm" | "group";
export type MemberRole = "admin" | "mod" | "member";

export interface UserSummary {
  userId: string;
  username: string;
  displayName: string;
  avatarUrl: string | null;
}

export interface ConversationMember {
  userId: string;
  role: MemberRole;
  accepted: boolean;
  profile: UserSummary | null;
}

export interface ConversationSummary {
  id: string;
  type: ConversationType;
  name: string | null;
  avatarUrl: string | null;
  createdAt: string;
  peer: UserSummary | null;
  acceptedByMe: boolean;
  myRole: MemberRole;
  members: ConversationMember[];
  lastMessageAt: string | null;
  archived: boolean;
  mutedUntil: string | null;
}

export const userSummaryColumns = "user_id, username, display_name, avatar_url";

export interface UserSummaryRow {
  user_id: string;
  username: string;
  display_name: string | null;
  avatar_url: string | null;
}

export function userSummaryFromRow(row: UserSummaryRow): UserSummary {
  return {
    userId: row.user_id,
    username: row.username,
    displayName: row.display_name ?? row.username,
    avatarUrl: ownAvatarUrl(row.avatar_url),
  };
}

/** The signed-in user's id from the client's session (the row policies check the token). */
export async function getCurrentUserId(client: SupabaseClient): Promise<string> {
  const { data, error } = await client.auth.getSession();
  if (error) throw error;
  const id = data.session?.user.id;
  if (!id) throw new Error("not authenticated");
  return id;
}

// Id lists travel in the query string; kept short enough for any proxy in front of the backend.
const idsPerRequest = 150;

function chunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

/** Rows of `select` over every chunk of ids, in chunk order; the first error fails the whole. */
export async function selectIn<T>(
  ids: readonly string[],
  select: (chunk: string[]) => PromiseLike<{ data: T[] | null; error: unknown }>,
): Promise<T[]> {
  const replies = await Promise.all(chunks(ids, idsPerRequest).map((chunk) => select(chunk)));
  const rows: T[] = [];
  for (const reply of replies) {
    if (reply.error) throw reply.error;
    rows.push(...(reply.data ?? []));
  }
  return rows;
}

export async function fetchUserSummaries(
  client: SupabaseClient,
  userIds: readonly string[],
): Promise<Map<string, UserSummary>> {
  const rows = await selectIn<UserSummaryRow>(userIds, (chunk) =>
    client.from("profiles").select(userSummaryColumns).in("user_id", chunk),
  );
  return new Map(rows.map((row) => [row.user_id, userSummaryFromRow(row)]));
}

interface OwnMembershipRow {
  conversation_id: string;
  role: MemberRole;
  accepted: boolean;
  archived: boolean;
  muted_until: string | null;
}

interface ConversationRow {
  id: string;
  type: ConversationType;
  name: string | null;
  avatar_url: string | null;
  created_at: string;
}

interface MemberRow {
  conversation_id: string;
  user_id: string;
  role: MemberRole;
  accepted: boolean;
}

interface ActivityRow {
  conversation_id: string;
  last_message_at: string | null;
  unread_count: number | null;
}

export interface ConversationListing {
  conversations: ConversationSummary[];
  /** Unread count per listed conversation; empty when no last-read map was given. */
  unread: Record<string, number>;
}

/**
 * The user's conversations, in the order the backend returns them (the views sort). With a
 * last-read map the backend also counts, per conversation, the messages from others after the
 * stored time. Newest message times and counts come from one procedure over an index, so a
 * refresh costs the same however many messages the conversations hold.
 */
export async function loadConversationList(
  client: SupabaseClient,
  lastRead: LastReadMap | null,
  readFloor: string | null = null,
): Promise<ConversationListing> {
  const me = await getCurrentUserId(client);
  const own = await client
    .from("conversation_members")
    .select("conversation_id, role, accepted, archived, muted_until")
    .eq("user_id", me);
  if (own.error) throw own.error;
  const memberships = (own.data ?? []) as OwnMembershipRow[];
  if (memberships.length === 0) return { conversations: [], unread: {} };
  const ids = memberships.map((m) => m.conversation_id);

  const [conversations, members, activity] = await Promise.all([
    selectIn<ConversationRow>(ids, (chunk) =>
      client.from("conversations").select("id, type, name, avatar_url, created_at").in("id", chunk),
    ),
    selectIn<MemberRow>(ids, (chunk) =>
      client
        .from("conversation_members")
        .select("conversation_id, user_id, role, accepted")
        .in("conversation_id", chunk),
    ),
    client
      .rpc("conversation_activity", {
        p_last_read: lastRead ? lastReadForBackend(withReadFloor(lastRead, ids, readFloor)) : null,
      })
      .then(({ data, error }) => {
        if (error) throw error;
        return (data ?? []) as ActivityRow[];
      }),
  ]);

  const userIds = [...new Set(members.map((m) => m.user_id))];
  const profiles = userIds.length > 0 ? await fetchUserSummaries(client, userIds) : new Map();

  const ownById = new Map(memberships.map((m) => [m.conversation_id, m]));
  const activityById = new Map(activity.map((a) => [a.conversation_id, a]));
  const membersById = new Map<string, ConversationMember[]>();
  for (const m of members) {
    const list = membersById.get(m.conversation_id) ?? [];
    list.push({
      userId: m.user_id,
      role: m.role,
      accepted: m.accepted,
      profile: profiles.get(m.user_id) ?? null,
    });
    membersById.set(m.conversation_id, list);
  }

  const unread: Record<string, number> = {};
  const summaries = conversations.map((c): ConversationSummary => {
    const mine = ownById.get(c.id);
    const list = membersById.get(c.id) ?? [];
    const act = activityById.get(c.id);
    if (lastRead) unread[c.id] = act?.unread_count ?? 0;
    const other = c.type === "dm" ? list.find((m) => m.userId !== me) : undefined;
    return {
      id: c.id,
      type: c.type,
      name: c.name,
      avatarUrl: ownAvatarUrl(c.avatar_url),
      createdAt: c.created_at,
      peer: other?.profile ?? null,
      acceptedByMe: mine?.accepted ?? false,
      myRole: mine?.role ?? "member",
      members: list,
      lastMessageAt: act?.last_message_at ?? null,
      archived: mine?.archived ?? false,
      mutedUntil: mine?.muted_until ?? null,
    };
  });
  return { conversations: summaries, unread };
}

/** The user's conversations without unread counts. */
export async function listConversations(client: SupabaseClient): Promise<ConversationSummary[]> {
  return (await loadConversationList(client, null)).conversations;
}

async function updateOwnMembership(
  client: SupabaseClient,
  conversationId: string,
  patch: { archived: boolean } | { muted_until: string | null },
): Promise<void> {
  const me = await getCurrentUserId(client);
  const { error } = await client
    .from("conversation_members")
    .update(patch)
    .eq("conversation_id", conversationId)
    .eq("user_id", me);
  if (error) throw error;
}

export function setConversationArchived(client: SupabaseClient, conversationId: string, archived: boolean) {
  return updateOwnMembership(client, conversationId, { archived });
}

export function setConversationMutedUntil(
  client: SupabaseClient,
  conversationId: string,
  mutedUntil: string | null,
) {
  return updateOwnMembership(client, conversationId, { muted_until: mutedUntil });
}

/** The mute's end as an ISO time, now + minutes; null stays null (not muted). */
export function muteUntilFromMinutes(minutes: number | null, now: number = Date.now()): string | null {
  if (minutes === null) return null;
  return new Date(now + minutes * 60_000).toISOString();
}

/** True while a mute's end lies ahead; one that has run out needs no backend change. */
export function isMutedUntil(mutedUntil: string | null | undefined, now: number = Date.now()): boolean {
  if (!mutedUntil) return false;
  const end = Date.parse(mutedUntil);
  return !Number.isNaN(end) && end > now;
}

/** A new group with the user as its admin and the others as accepted members; gives its id. */
export async function createGroup({
  client,
  name,
  memberUserIds,
}: {
  client: SupabaseClient;
  name: string;
  memberUserIds: readonly string[];
}): Promise<string> {
  const me = await getCurrentUserId(client);
  const trimmed = name.trim();
  if (trimmed.length === 0) throw new Error("group name required");
  const id = crypto.randomUUID();
  const created = await client
    .from("conversations")
    .insert({ id, type: "group", name: trimmed, created_by: me });
  if (created.error) throw created.error;
  const seat = await client
    .from("conversation_members")
    .insert({ conversation_id: id, user_id: me, role: "admin", accepted: true });
  if (seat.error) {
    // A group nobody sits in would linger invisibly; its outcome does not change the failure.
    await client.from("conversations").delete().eq("id", id);
    throw seat.error;
  }
  const others = [...new Set(memberUserIds)].filter((userId) => userId !== me);
  if (others.length > 0) {
    const added = await client
      .from("conversation_members")
      .insert(
        others.map((userId) => ({ conversation_id: id, user_id: userId, role: "member", accepted: true })),
      );
    if (added.error) throw added.error;
  }
  return id;
}

export async function addGroupMember(client: SupabaseClient, conversationId: string, userId: string) {
  const { error } = await client
    .from("conversation_members")
    .insert({ conversation_id: conversationId, user_id: userId, role: "member", accepted: true });
  if (error) throw error;
}

export async function leaveConversation(client: SupabaseClient, conversationId: string) {
  const me = await getCurrentUserId(client);
  const { error } = await client
    .from("conversation_members")
    .delete()
    .eq("conversation_id", conversationId)
    .eq("user_id", me);
  if (error) throw error;
}

/** Takes another member out of a group (admins and moderators; the backend decides who may). */
export async function removeGroupMember(client: SupabaseClient, conversationId: string, userId: string) {
  const { data, error } = await client
    .from("conversation_members")
    .delete()
    .eq("conversation_id", conversationId)
    .eq("user_id", userId)
    .select("user_id");
  if (error) throw error;
  // A row the caller may not delete is filtered, not refused: report it rather than pretend.
  if (!data || data.length === 0) throw new Error("ERR_NOT_OWNER: member not removed");
}

/** The direct conversation with the target, new or existing. */
export async function createDm(client: SupabaseClient, targetUserId: string): Promise<string> {
  const { data, error } = await client.rpc("create_dm", { target_user_id: targetUserId });
  if (error) throw error;
  if (typeof data !== "string") throw new Error("create_dm returned non-uuid");
  return data;
}

/** Accepts a direct conversation somebody else opened with the user. */
export async function acceptDm(client: SupabaseClient, conversationId: string): Promise<void> {
  const { error } = await client.rpc("accept_dm", { conversation_id: conversationId });
  if (error) throw error;
}
