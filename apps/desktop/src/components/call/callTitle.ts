import type { ConversationSummary } from "../../lib/conversations/conversations";
import type { Friendship } from "../../lib/people/friendships";

/** The call's title: a group's name (or the new-group text), else the peer's name, else "—". */
export function callTitle(conversation: ConversationSummary | undefined | null, newGroup: string): string {
  if (!conversation) return "—";
  if (conversation.type === "group") return conversation.name || newGroup;
  return conversation.peer?.displayName || "—";
}

/** The caller: the member's profile name, else a friend's name, else "?". */
export function callerDisplayName(
  conversation: ConversationSummary | undefined | null,
  friendships: readonly Friendship[],
  userId: string,
): string {
  const member = conversation?.members.find((m) => m.userId === userId);
  if (member?.profile?.displayName) return member.profile.displayName;
  return friendships.find((f) => f.peer.userId === userId)?.peer.displayName || "?";
}
