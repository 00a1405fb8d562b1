import type { ConversationMember, ConversationSummary, MemberRole } from "../conversations/conversations";
import type { Message } from "./message";
import { parseMessagePayload, type AttachmentHandle } from "./payload";

// What a forwarded copy carries: a text made from the message (polls as their question, long
// texts cut as previewed, expiry dropped) and its attachments, which are encrypted anew for each
// target. Also the group panel's rules on members.

export const forwardTextLimit = 140;
export const pollForwardPrefix = "Umfrage: ";

/** The text of a forwarded copy; a poll becomes its question behind the prefix (the sender's language). */
export function forwardText(message: Pick<Message, "plaintext">, pollPrefix = pollForwardPrefix): string {
  if (!message.plaintext) return "";
  const payload = parseMessagePayload(message.plaintext);
  switch (payload.kind) {
    case "poll":
      return pollPrefix + payload.question;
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

export const nothingToForward = "nothing to forward";

/** What a forward needs of the backend; the dialog binds these to the signed-in device. */
export interface ForwardOps {
  /** The file of a handle, decrypted. */
  download(handle: AttachmentHandle): Promise<Blob>;
  /** The file sealed anew for a target: a fresh key and nonce, an object in the target's folder. */
  upload(conversationId: string, file: Blob, like: AttachmentHandle): Promise<ForwardUpload>;
  send(conversationId: string, text: string, handles: AttachmentHandle[]): Promise<{ id: string }>;
  recordFile(messageId: string, handle: AttachmentHandle, nonceHex: string): Promise<void>;
}

export interface ForwardUpload {
  handle: AttachmentHandle;
  nonceHex: string;
}

/**
 * Copies a message to each target in turn. Every file is downloaded once and uploaded once per
 * target, so no two conversations share an object or a key. A failure stops the loop; targets
 * already served keep their copies.
 */
export async function forwardMessage(
  message: Pick<Message, "plaintext">,
  targetIds: readonly string[],
  ops: ForwardOps,
  pollPrefix = pollForwardPrefix,
): Promise<void> {
  const text = forwardText(message, pollPrefix);
  const handles = forwardAttachments(message);
  if (text === "" && handles.length === 0) throw new Error(nothingToForward);
  const files: { file: Blob; like: AttachmentHandle }[] = [];
  for (const like of handles) files.push({ file: await ops.download(like), like });
  for (const target of targetIds) {
    const uploads: ForwardUpload[] = [];
    for (const { file, like } of files) uploads.push(await ops.upload(target, file, like));
    const sent = await ops.send(
      target,
      text,
      uploads.map((u) => u.handle),
    );
    for (const u of uploads) await ops.recordFile(sent.id, u.handle, u.nonceHex || "\\x");
  }
}
