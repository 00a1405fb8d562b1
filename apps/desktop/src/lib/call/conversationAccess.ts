import type { ConversationKeyLike } from "./mediaE2ee";

// What calls need from the chat: writing a call event into the conversation and the
// conversation's active key. Both are set by the chat's own modules when they start; without them
// events are only logged and calls join without media encryption (and show no badge).

export type CallEventWriter = (conversationId: string, text: string) => Promise<void>;
export type ConversationKeySource = (conversationId: string) => Promise<ConversationKeyLike | null>;

let writer: CallEventWriter | null = null;
let keySource: ConversationKeySource | null = null;

export function setCallEventWriter(next: CallEventWriter | null): void {
  writer = next;
}

export function setConversationKeySource(next: ConversationKeySource | null): void {
  keySource = next;
}

export async function writeCallEvent(conversationId: string, text: string): Promise<void> {
  if (!writer) {
    console.warn("call event not written: no message sender", { conversationId, text });
    return;
  }
  await writer(conversationId, text);
}

export async function activeConversationKey(conversationId: string): Promise<ConversationKeyLike | null> {
  return keySource ? keySource(conversationId) : null;
}
