import type { ConversationSummary } from "../../lib/conversations/conversations";

// The conversation column's rules as plain functions: ordering, the name search, the Active and
// Archive split, titles and badge texts.

export const conversationPageSize = 40;

export interface MuteOption {
  key: "1h" | "8h" | "24h" | "1w" | "forever";
  labelKey:
    | "app:chats.mute_1h"
    | "app:chats.mute_8h"
    | "app:chats.mute_24h"
    | "app:chats.mute_1w"
    | "app:chats.mute_forever";
  minutes: number;
}

/** "forever" is a point in time too: 100 years of 365 days ahead. */
export const muteOptions: readonly MuteOption[] = [
  { key: "1h", labelKey: "app:chats.mute_1h", minutes: 60 },
  { key: "8h", labelKey: "app:chats.mute_8h", minutes: 480 },
  { key: "24h", labelKey: "app:chats.mute_24h", minutes: 1440 },
  { key: "1w", labelKey: "app:chats.mute_1w", minutes: 10080 },
  { key: "forever", labelKey: "app:chats.mute_forever", minutes: 100 * 365 * 24 * 60 },
];

function activityKey(c: ConversationSummary): string {
  return c.lastMessageAt ?? c.createdAt;
}

/** Newest activity first; equal keys keep the given order (the sort is stable). */
export function sortConversations(list: readonly ConversationSummary[]): ConversationSummary[] {
  return [...list].sort((a, b) => {
    const ka = activityKey(a);
    const kb = activityKey(b);
    return ka < kb ? 1 : ka > kb ? -1 : 0;
  });
}

export function matchesQuery(c: ConversationSummary, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  if (c.type === "dm") {
    return (
      (c.peer?.displayName ?? "").toLowerCase().includes(q) ||
      (c.peer?.username ?? "").toLowerCase().includes(q)
    );
  }
  return (c.name ?? "").toLowerCase().includes(q);
}

export interface ConversationViews {
  active: ConversationSummary[];
  archived: ConversationSummary[];
  archivedUnread: number;
}

export function conversationViews(
  list: readonly ConversationSummary[],
  query: string,
  unread: Readonly<Record<string, number>>,
): ConversationViews {
  const active: ConversationSummary[] = [];
  const archived: ConversationSummary[] = [];
  let archivedUnread = 0;
  for (const c of sortConversations(list)) {
    if (!matchesQuery(c, query)) continue;
    if (c.archived) {
      archived.push(c);
      archivedUnread += unread[c.id] ?? 0;
    } else {
      active.push(c);
    }
  }
  return { active, archived, archivedUnread };
}

/** A direct conversation's peer, a group's name; "?" when missing. */
export function conversationTitle(c: ConversationSummary): string {
  return (c.type === "dm" ? c.peer?.displayName : c.name) || "?";
}

/** The count on a badge: the number, or "<cap>+" above the cap. */
export function badgeText(count: number, cap: number): string {
  return count > cap ? `${cap}+` : String(count);
}
