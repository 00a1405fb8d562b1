import type { SupabaseClient } from "@supabase/supabase-js";
import { getCurrentUserId } from "../conversations/conversations";

// The administrators' operations. The backend refuses every one of them to users without the
// administrator flag, whatever the page shows.

export interface AdminSetting {
  key: string;
  value: unknown;
  updatedAt: string;
}

export interface Invite {
  code: string;
  createdBy: string | null;
  usesLimit: number | null;
  usesCount: number;
  expiresAt: string | null;
  disabled: boolean;
  createdAt: string;
}

export interface AdminUser {
  userId: string;
  username: string;
  displayName: string | null;
  isAdmin: boolean;
  banned: boolean;
  blockedFromInviting: boolean;
  createdAt: string;
}

export interface ConversationOverview {
  id: string;
  type: "dm" | "group";
  name: string | null;
  memberCount: number;
  lastMessageAt: string | null;
  createdAt: string;
}

export interface AuditEntry {
  id: string;
  actorId: string | null;
  action: string;
  targetType: string | null;
  targetId: string | null;
  metadata: Record<string, unknown>;
  createdAt: string;
}

export type UserFlag = "is_admin" | "blocked_from_inviting" | "banned";

export const inviteCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
export const inviteCodeLength = 10;
export const auditLogLimit = 50;
export const invitesEnabledKey = "invites_enabled";

/** A code of the unambiguous alphabet; 256 is a multiple of 32, so every letter is as likely. */
export function generateInviteCode(randomBytes: (n: number) => Uint8Array = cryptoRandomBytes): string {
  return Array.from(
    randomBytes(inviteCodeLength),
    (b) => inviteCodeAlphabet[b % inviteCodeAlphabet.length],
  ).join("");
}

function cryptoRandomBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  if (globalThis.crypto?.getRandomValues) return globalThis.crypto.getRandomValues(bytes);
  for (let i = 0; i < n; i++) bytes[i] = Math.floor(Math.random() * 256);
  return bytes;
}

/** "3/5", or "3/∞" without a limit (0 counts as none). */
export function inviteUsesText(invite: Pick<Invite, "usesCount" | "usesLimit">): string {
  return `${invite.usesCount}/${invite.usesLimit ? invite.usesLimit : "∞"}`;
}

export type InviteStatus = "disabled" | "expired" | "active";

export function inviteStatus(
  invite: Pick<Invite, "disabled" | "expiresAt">,
  now: number = Date.now(),
): InviteStatus {
  if (invite.disabled) return "disabled";
  if (invite.expiresAt && Date.parse(invite.expiresAt) < now) return "expired";
  return "active";
}

/** The sign-up switch; off unless the setting holds true. */
export function invitesEnabled(settings: readonly AdminSetting[]): boolean {
  return settings.find((s) => s.key === invitesEnabledKey)?.value === true;
}

function rowsOrThrow<T>(reply: { data: unknown; error: unknown }): T[] {
  if (reply.error) throw reply.error;
  return (reply.data ?? []) as T[];
}

export async function loadSettings(client: SupabaseClient): Promise<AdminSetting[]> {
  const rows = rowsOrThrow<{ key: string; value: unknown; updated_at: string }>(
    await client.from("admin_settings").select("key, value, updated_at").order("key", { ascending: true }),
  );
  return rows.map((r) => ({ key: r.key, value: r.value, updatedAt: r.updated_at }));
}

export async function setSetting(client: SupabaseClient, key: string, value: unknown): Promise<void> {
  const { error } = await client
    .from("admin_settings")
    .upsert({ key, value, updated_at: new Date().toISOString() }, { onConflict: "key" });
  if (error) throw error;
}

const inviteColumns = "code, created_by, uses_limit, uses_count, expires_at, disabled, created_at";

interface InviteRow {
  code: string;
  created_by: string | null;
  uses_limit: number | null;
  uses_count: number;
  expires_at: string | null;
  disabled: boolean;
  created_at: string;
}

function inviteFromRow(r: InviteRow): Invite {
  return {
    code: r.code,
    createdBy: r.created_by,
    usesLimit: r.uses_limit,
    usesCount: r.uses_count,
    expiresAt: r.expires_at,
    disabled: r.disabled,
    createdAt: r.created_at,
  };
}

export async function loadInvites(client: SupabaseClient): Promise<Invite[]> {
  const rows = rowsOrThrow<InviteRow>(
    await client.from("invites").select(inviteColumns).order("created_at", { ascending: false }),
  );
  return rows.map(inviteFromRow);
}

export interface InviteOptions {
  code?: string;
  usesLimit?: number | null;
  expiresAt?: string | null;
}

export async function createInvite(client: SupabaseClient, options: InviteOptions = {}): Promise<Invite> {
  const me = await getCurrentUserId(client);
  const code = options.code?.trim() || generateInviteCode();
  const { data, error } = await client
    .from("invites")
    .insert({
      code,
      created_by: me,
      uses_limit: options.usesLimit ?? null,
      expires_at: options.expiresAt ?? null,
      disabled: false,
    })
    .select(inviteColumns)
    .single<InviteRow>();
  if (error) throw error;
  return inviteFromRow(data);
}

export async function setInviteDisabled(
  client: SupabaseClient,
  code: string,
  disabled: boolean,
): Promise<void> {
  const { error } = await client.from("invites").update({ disabled }).eq("code", code);
  if (error) throw error;
}

export async function deleteInvite(client: SupabaseClient, code: string): Promise<void> {
  const { error } = await client.from("invites").delete().eq("code", code);
  if (error) throw error;
}

export async function loadUsers(client: SupabaseClient): Promise<AdminUser[]> {
  const rows = rowsOrThrow<{
    user_id: string;
    username: string;
    display_name: string | null;
    is_admin: boolean;
    banned: boolean;
    blocked_from_inviting: boolean;
    created_at: string;
  }>(
    await client
      .from("profiles")
      .select("user_id, username, display_name, is_admin, banned, blocked_from_inviting, created_at")
      .order("created_at", { ascending: false }),
  );
  return rows.map((r) => ({
    userId: r.user_id,
    username: r.username,
    displayName: r.display_name,
    isAdmin: r.is_admin,
    banned: r.banned,
    blockedFromInviting: r.blocked_from_inviting,
    createdAt: r.created_at,
  }));
}

export async function setUserFlag(client: SupabaseClient, userId: string, flag: UserFlag, value: boolean) {
  const { data, error } = await client
    .from("profiles")
    .update({ [flag]: value })
    .eq("user_id", userId)
    .select("user_id");
  if (error) throw error;
  // A user removed meanwhile changes nothing; no audit entry may claim otherwise.
  if (!data || data.length === 0) throw new Error("no such user");
}

/** Every conversation with its member count and newest message time, newest conversation first. */
export async function loadConversationOverview(client: SupabaseClient): Promise<ConversationOverview[]> {
  const rows = rowsOrThrow<{
    id: string;
    type: "dm" | "group";
    name: string | null;
    member_count: number;
    last_message_at: string | null;
    created_at: string;
  }>(await client.rpc("admin_conversation_overview"));
  return rows.map((r) => ({
    id: r.id,
    type: r.type,
    name: r.name,
    memberCount: r.member_count,
    lastMessageAt: r.last_message_at,
    createdAt: r.created_at,
  }));
}

export async function loadAuditLog(
  client: SupabaseClient,
  limit: number = auditLogLimit,
): Promise<AuditEntry[]> {
  const rows = rowsOrThrow<{
    id: string;
    actor_id: string | null;
    action: string;
    target_type: string | null;
    target_id: string | null;
    metadata: Record<string, unknown> | null;
    created_at: string;
  }>(
    await client
      .from("admin_audit_log")
      .select("id, actor_id, action, target_type, target_id, metadata, created_at")
      .order("created_at", { ascending: false })
      .limit(limit),
  );
  return rows.map((r) => ({
    id: r.id,
    actorId: r.actor_id,
    action: r.action,
    targetType: r.target_type,
    targetId: r.target_id,
    metadata: r.metadata ?? {},
    createdAt: r.created_at,
  }));
}

export async function logAdminAction(
  client: SupabaseClient,
  action: string,
  target: { type: string; id: string | null } | null,
  metadata: Record<string, unknown> = {},
): Promise<void> {
  const { error } = await client.rpc("admin_log_action", {
    p_action: action,
    p_target_type: target?.type ?? null,
    p_target_id: target?.id ?? null,
    p_metadata: metadata,
  });
  if (error) throw error;
}

export interface AdminSnapshot {
  settings: AdminSetting[];
  invites: Invite[];
  users: AdminUser[];
  conversations: ConversationOverview[];
  audit: AuditEntry[];
}

export const emptyAdminSnapshot: AdminSnapshot = {
  settings: [],
  invites: [],
  users: [],
  conversations: [],
  audit: [],
};

/** The five loads at once; any failure fails the whole, so the page keeps its last snapshot. */
export async function loadAdminSnapshot(client: SupabaseClient): Promise<AdminSnapshot> {
  const [settings, invites, users, conversations, audit] = await Promise.all([
    loadSettings(client),
    loadInvites(client),
    loadUsers(client),
    loadConversationOverview(client),
    loadAuditLog(client, auditLogLimit),
  ]);
  return { settings, invites, users, conversations, audit };
}
