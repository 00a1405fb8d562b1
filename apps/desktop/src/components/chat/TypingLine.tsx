import { memo, useLayoutEffect, useMemo, type MutableRefObject } from "react";
import { useTyping } from "../../hooks/useTyping";
import type { ConversationMember } from "../../lib/conversations/conversations";
import { TypingIndicator } from "./TypingIndicator";

/** What the page says about its own typing, through the line that holds the channel. */
export interface TypingSignals {
  notifyTyping: () => void;
  notifyStopTyping: () => void;
}

export const noTypingSignals: TypingSignals = { notifyTyping: () => {}, notifyStopTyping: () => {} };

/**
 * The typing line together with the typing channel it shows. Who is typing changes only this
 * line: held by the page, every signal would render the whole conversation again, and a stop
 * signal, which comes just before the message it announces, would hold that message back.
 */
export const TypingLine = memo(function TypingLine({
  conversationId,
  userId,
  members,
  signalsRef,
}: {
  conversationId: string | null | undefined;
  userId: string | null | undefined;
  members: readonly ConversationMember[];
  signalsRef: MutableRefObject<TypingSignals>;
}) {
  const memberIds = useMemo(() => members.map((m) => m.userId), [members]);
  const { typingUserIds, notifyTyping, notifyStopTyping } = useTyping(conversationId, userId, memberIds);
  useLayoutEffect(() => {
    signalsRef.current = { notifyTyping, notifyStopTyping };
    return () => {
      signalsRef.current = noTypingSignals;
    };
  }, [signalsRef, notifyTyping, notifyStopTyping]);
  return <TypingIndicator typingUserIds={typingUserIds} members={members} />;
});
