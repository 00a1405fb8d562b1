import type { SupabaseClient } from "@supabase/supabase-js";
import type { Locale } from "../i18n/locale";
import { ownAvatarUrl } from "./avatar";

export type PresenceState = "online" | "idle" | "dnd" | "invisible" | "offline";
export const presenceStates: readonly PresenceState[] = ["online", "idle", "dnd", "invisible", "offline"];

export interface Profile {
  userId: string;
  username: string;
  displayName: string;
  avatarUrl: string | null;
  statusMessage: string | null;
  presenceState: PresenceState;
  showReadReceipts: boolean;
  allowDmsFromStrangers: boolean;
  isAdmin: boolean;
  locale: Locale;
}

export type ProfilePatch = Partial<
  Pick<
    Profile,
    | "displayName"
    | "avatarUrl"
    | "statusMessage"
    | "presenceState"
    | "showReadReceipts"
    | "allowDmsFromStrangers"
    | "locale"
  >
>;

export const profileColumns =
  "user_id, username, display_name, avatar_url, status_message, presence_state, show_read_receipts, allow_dms_from_strangers, is_admin, locale";

export interface ProfileRow {
  user_id: string;
  username: string;
  display_name: string | null;
  avatar_url: string | null;
  status_message: string | null;
  presence_state: string | null;
  show_read_receipts: boolean | null;
  allow_dms_from_strangers: boolean | null;
  is_admin: boolean | null;
  locale: string | null;
}

export function isPresenceState(value: unknown): value is PresenceState {
  return typeof value === "string" && (presenceStates as readonly string[]).includes(value);
}

export function profileFromRow(row: ProfileRow): Profile {
  return {
    userId: row.user_id,
    username: row.username,
    displayName: row.display_name ?? row.username,
    avatarUrl: ownAvatarUrl(row.avatar_url),
    statusMessage: row.status_message,
    presenceState: isPresenceState(row.presence_state) ? row.presence_state : "offline",
    showReadReceipts: row.show_read_receipts === true,
    allowDmsFromStrangers: row.allow_dms_from_strangers === true,
    isAdmin: row.is_admin === true,
    locale: row.locale === "de" ? "de" : "en",
  };
}

const patchColumns: Record<keyof ProfilePatch, string> = {
  displayName: "display_name",
  avatarUrl: "avatar_url",
  statusMessage: "status_message",
  presenceState: "presence_state",
  showReadReceipts: "show_read_receipts",
  allowDmsFromStrangers: "allow_dms_from_strangers",
  locale: "locale",
};

export function patchToColumns(patch: ProfilePatch): Record<string, unknown> {
  const columns: Record<string, unknown> = {};
  for (const [field, column] of Object.entries(patchColumns)) {
    if (field in patch) columns[column] = patch[field as keyof ProfilePatch];
  }
  return columns;
}

/** The signed-in user's profile, checked with the server; null without a user or a row. */
export async function fetchProfile(client: SupabaseClient): Promise<Profile | null> {
  const { data: userData } = await client.auth.getUser();
  const user = userData.user;
  if (!user) return null;
  const { data, error } = await client
    .from("profiles")
    .select(profileColumns)
    .eq("user_id", user.id)
    .maybeSingle<ProfileRow>();
  if (error) throw error;
  return data ? profileFromRow(data) : null;
}

/**
 * Writes the given fields of the own row. The user comes from the locally held session, so the
 * write also gets out while the page unloads; the row policies check the token anyway.
 */
export async function updateProfile(client: SupabaseClient, patch: ProfilePatch): Promise<Profile> {
  const { data: sessionData } = await client.auth.getSession();
  const user = sessionData.session?.user;
  if (!user) throw new Error("not authenticated");
  const { data, error } = await client
    .from("profiles")
    .update(patchToColumns(patch))
    .eq("user_id", user.id)
    .select(profileColumns)
    .single<ProfileRow>();
  if (error) throw error;
  return profileFromRow(data);
}
