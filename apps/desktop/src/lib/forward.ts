import type { ConversationMember, ConversationSummary, MemberRole } from "./conversations";
import type { Message } from "./messages/message";
import { parseMessagePayload, type AttachmentHandle } from "./messages/payload";

// What a forwarded copy carries: a text made from the message (polls as their question, long
// texts cut as previewed, expiry dropped) and its attachments, which are encrypted anew for each
// target. Also the group panel's rules on members.

export const forwardTextLimit = 140;
export const pollForwardPrefix = "Umfrage: ";

export function forwardText(message: Pick<Message, "plaintext">): string {
  if (!message.plaintext) return "";
  const payload = parseMessagePayload(message.plaintext);
  switch (payload.kind) {
    case "poll":
      return pollForwardPrefix + payload.question;
    case "call_event":
      return "";
    default:
      return payload.text.length > forwardTextLimit
        ? `${payload.text.slice(0, forwardTextLimit)}…`
        : payload.text;
  }
}

export function forwardAttachments(message: Pick<Message, "plaintext">): AttachmentHandle[] {
  if (!message.plaintext) return [];
  const payload = parseMessagePayload(message.plaintext);
  return payload.kind === "text" ? payload.attachments : [];
}

const sortTime = (c: ConversationSummary) => c.lastMessageAt ?? c.createdAt;

/** Other accepted conversations, newest activity first. */
export function forwardTargets(
  conversations: readonly ConversationSummary[],
  currentConversationId: string,
): ConversationSummary[] {
  return conversations
    .filter((c) => c.id !== currentConversationId && c.acceptedByMe)
    .sort((a, b) => {
      const x = new Date(sortTime(a)).toISOString();
      const y = new Date(sortTime(b)).toISOString();
      return x < y ? 1 : x > y ? -1 : 0;
    });
}

/** The user's role: its member row, else the summary's. */
export function myGroupRole(
  conversation: ConversationSummary,
  userId: string | null | undefined,
): MemberRole {
  return conversation.members.find((m) => m.userId === userId)?.role ?? conversation.myRole;
}

export const canManageMembers = (role: MemberRole) => role === "admin" || role === "mod";

const rank: Record<MemberRole, number> = { admin: 3, mod: 2, member: 1 };

/** Admins remove mods and members, mods remove members; nobody removes an admin or a peer of equal rank. */
export function canRemoveMember(
  myRole: MemberRole,
  member: Pick<ConversationMember, "role" | "userId">,
  userId: string,
) {
  return member.userId !== userId && canManageMembers(myRole) && rank[myRole] > rank[member.role];
}
