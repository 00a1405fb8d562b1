import type { SupabaseClient } from "@supabase/supabase-js";
import { openNamedChannel } from "../realtime/namedChannels";

// Ringing, declining and cancelling travel as broadcasts on the recipient's own channel, a private
// one: only its owner hears it, and only someone who shares a conversation with the owner may send
// on it (the backend's policies). Acceptance is never signalled: the caller sees the callee join its
// room.

export type MediaKind = "audio" | "video";

export type CallSignal =
  | {
      type: "invite";
      callId: string;
      conversationId: string;
      fromUserId: string;
      kind: MediaKind;
      sentAt: string;
    }
  | { type: "reject"; callId: string; byUserId: string }
  | { type: "cancel"; callId: string; byUserId: string }
  | { type: "accept" | "end"; callId?: string };

export const callSignalChannelName = (userId: string) => `call-signals:${userId}`;

const privateChannel = { private: true } as const;

const senderChannelLifeMs = 400;

/** Resolves once the send is handed to the backend client; before the channel has joined, the
 * client posts the broadcast over HTTP instead. */
export async function sendCallSignal(client: SupabaseClient, recipientUserId: string, signal: CallSignal) {
  const name = callSignalChannelName(recipientUserId);
  const sender = openNamedChannel(client, name, (ch) => ch.subscribe(), { config: privateChannel });
  try {
    const channel = await sender.opened;
    if (!channel) throw new Error(`no channel ${name} to send on`);
    await channel.send({ type: "broadcast", event: "signal", payload: signal });
  } finally {
    setTimeout(() => sender.close(), senderChannelLifeMs);
  }
}

/** The own user's signal channel, for as long as the returned function is not called. */
export function listenCallSignals(
  client: SupabaseClient,
  userId: string,
  onSignal: (signal: CallSignal) => void,
): () => void {
  const channel = openNamedChannel(
    client,
    callSignalChannelName(userId),
    (ch) =>
      ch
        .on("broadcast", { event: "signal" }, (message) => {
          const payload = (message as { payload?: unknown }).payload;
          if (payload !== null && typeof payload === "object") onSignal(payload as CallSignal);
        })
        .subscribe(),
    { config: { ...privateChannel, broadcast: { self: false } } },
  );
  return () => channel.close();
}

export interface NotificationText {
  title: string;
  body: string;
}

interface ConversationLike {
  type: "dm" | "group";
  name: string | null;
  peer: { displayName: string } | null;
  members: readonly { userId: string; profile: { displayName: string } | null }[];
}

/** The other person's name: the member's profile, else the conversation's peer, else "…". */
export function callerName(conversation: ConversationLike | undefined, userId: string): string {
  if (!conversation) return "…";
  const member = conversation.members.find((m) => m.userId === userId);
  return member?.profile?.displayName || conversation.peer?.displayName || "…";
}

export function inviteNotification(
  conversation: ConversationLike | undefined,
  fromUserId: string,
): NotificationText {
  const name = callerName(conversation, fromUserId);
  if (conversation?.type === "group") {
    return { title: conversation.name || "Gruppenanruf", body: `${name} ruft die Gruppe` };
  }
  return { title: "Eingehender Anruf", body: `${name} ruft dich an` };
}

export function missedNotification(
  conversation: ConversationLike | undefined,
  fromUserId: string,
): NotificationText {
  return { title: "Verpasster Anruf", body: `${callerName(conversation, fromUserId)} hat aufgelegt` };
}
