import { useCallback, useEffect, useRef, useState } from "react";
import { openNamedChannel, type NamedChannel } from "../lib/realtime/namedChannels";
import { supabaseClient } from "../lib/backend/supabaseClient";

// Who is typing in a conversation, over the conversation's private broadcast channel (only its
// members may join it) that does not echo own messages. Signals are sent at most every 2 s while
// typing; a typer counts for 4 s after its last signal, and a stop signal ends it at once. A signal
// naming someone who is not a member of the conversation is ignored.

export const typingSendIntervalMs = 2000;
export const typingExpiryMs = 4000;
export const typingSweepMs = 1000;

export interface TypingSignal {
  userId: string;
  stop?: true;
}

/** The users whose last signal is younger than the expiry, sorted; older entries leave the map. */
export function currentTypers(lastSignal: Map<string, number>, now: number): string[] {
  const typing: string[] = [];
  for (const [userId, at] of lastSignal) {
    if (now - at < typingExpiryMs) typing.push(userId);
    else lastSignal.delete(userId);
  }
  return typing.sort();
}

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((id, i) => id === b[i]);

export function useTyping(
  conversationId: string | null | undefined,
  userId: string | null | undefined,
  memberIds: readonly string[] = [],
) {
  const [typingUserIds, setTypingUserIds] = useState<string[]>([]);
  const channelRef = useRef<NamedChannel | null>(null);
  const lastSentRef = useRef(Number.NEGATIVE_INFINITY);
  const membersRef = useRef(memberIds);
  membersRef.current = memberIds;

  useEffect(() => {
    const typers = new Map<string, number>();
    setTypingUserIds([]);
    if (!conversationId || !userId) return;
    const show = () =>
      setTypingUserIds((shown) => {
        const next = currentTypers(typers, Date.now());
        return sameList(shown, next) ? shown : next;
      });
    const channel = openNamedChannel(
      supabaseClient,
      `typing:${conversationId}`,
      (ch) =>
        ch
          .on("broadcast", { event: "typing" }, ({ payload }) => {
            const signal = payload as Partial<TypingSignal> | undefined;
            const from = signal?.userId;
            if (typeof from !== "string" || from === "" || from === userId) return;
            if (!membersRef.current.includes(from)) return;
            if (signal?.stop) typers.delete(from);
            else typers.set(from, Date.now());
            show();
          })
          .subscribe(),
      { config: { private: true, broadcast: { self: false } } },
    );
    channelRef.current = channel;
    lastSentRef.current = Number.NEGATIVE_INFINITY;
    const sweep = setInterval(show, typingSweepMs);
    return () => {
      clearInterval(sweep);
      channelRef.current = null;
      channel.close();
    };
  }, [conversationId, userId]);

  const notifyTyping = useCallback(() => {
    const channel = channelRef.current?.current;
    if (!channel || !userId) return;
    const now = Date.now();
    if (now - lastSentRef.current < typingSendIntervalMs) return;
    lastSentRef.current = now;
    void channel.send({ type: "broadcast", event: "typing", payload: { userId } satisfies TypingSignal });
  }, [userId]);

  const notifyStopTyping = useCallback(() => {
    const channel = channelRef.current?.current;
    if (!channel || !userId) return;
    lastSentRef.current = Number.NEGATIVE_INFINITY;
    void channel.send({
      type: "broadcast",
      event: "typing",
      payload: { userId, stop: true } satisfies TypingSignal,
    });
  }, [userId]);

  return { typingUserIds, notifyTyping, notifyStopTyping };
}
