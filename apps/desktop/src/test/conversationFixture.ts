import type { ConversationSummary } from "../lib/conversations/conversations";

/** A direct conversation of "me" with Ann, with the given fields changed. */
export function conversationWithAnn(
  id: string,
  over: Partial<ConversationSummary> = {},
): ConversationSummary {
  return {
    id,
    type: "dm",
    name: null,
    avatarUrl: null,
    createdAt: "2030-01-01T00:00:00.000Z",
    peer: null,
    acceptedByMe: true,
    myRole: "member",
    members: [
      { userId: "me", role: "member", accepted: true, profile: null },
      {
        userId: "ann",
        role: "member",
        accepted: true,
        profile: { userId: "ann", username: "ann", displayName: "Ann", avatarUrl: null },
      },
    ],
    lastMessageAt: null,
    archived: false,
    mutedUntil: null,
    ...over,
  };
}
