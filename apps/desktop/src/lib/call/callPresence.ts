import type { RealtimeChannel, SupabaseClient } from "@supabase/supabase-js";

// Who is in a conversation's call, as realtime presence on the conversation's channel, a private one
// that only the conversation's members may join. Observers (the conversation header's banner) read
// the entries' userId fields, never the presence keys, so an entry tracked on an observer's channel
// still counts. The channel is shared by both on purpose and never removed, so it takes the realtime
// client's one channel per name as it is.

export interface CallPresencePayload {
  userId: string;
  joinedAt: string;
}

export const callPresenceChannelName = (conversationId: string) => `call-presence:${conversationId}`;

const joinPollMs = 100;
const joinGiveUpMs = 5000;

export interface CallPresenceEntry {
  /** Untracks the own entry; the channel stays open for the page's life. */
  leave(): Promise<void>;
}

export function enterCallPresence(
  client: SupabaseClient,
  conversationId: string,
  userId: string,
): CallPresenceEntry {
  const channel = client.channel(callPresenceChannelName(conversationId), {
    config: { private: true, presence: { key: userId } },
  });
  const entry: CallPresencePayload = { userId, joinedAt: new Date().toISOString() };
  let left = false;
  let poll: ReturnType<typeof setInterval> | undefined;
  const track = () => {
    if (!left) void channel.track(entry).catch(() => undefined);
  };
  if (channel.state === "joined") {
    track();
  } else if (channel.state === "closed") {
    channel.subscribe((status) => {
      if (status === "SUBSCRIBED") track();
    });
  } else {
    const started = Date.now();
    poll = setInterval(() => {
      if (channel.state === "joined") {
        clearInterval(poll);
        track();
      } else if (Date.now() - started > joinGiveUpMs) {
        clearInterval(poll);
      }
    }, joinPollMs);
  }
  return {
    async leave() {
      left = true;
      if (poll) clearInterval(poll);
      try {
        await channel.untrack();
      } catch {
        // the entry goes with the connection anyway
      }
    },
  };
}

/** The distinct user ids of a presence state, sorted. */
export function presentUserIds(state: Record<string, readonly unknown[]>): string[] {
  const ids = new Set<string>();
  for (const entries of Object.values(state)) {
    for (const e of entries) {
      const id = (e as { userId?: unknown } | null)?.userId;
      if (typeof id === "string") ids.add(id);
    }
  }
  return [...ids].sort();
}

export function observerKey(random: () => number = Math.random): string {
  return `observer-${random().toString(36).slice(2, 8)}`;
}

/** The conversation's presence channel for reading; listeners only on a channel made here. */
export function observeCallPresence(
  client: SupabaseClient,
  conversationId: string,
  onRead: (ids: string[]) => void,
): { channel: RealtimeChannel; read: () => void } {
  const channel = client.channel(callPresenceChannelName(conversationId), {
    config: { private: true, presence: { key: observerKey() } },
  });
  const read = () => onRead(presentUserIds(channel.presenceState()));
  if (channel.state === "closed") {
    channel.on("presence", { event: "sync" }, read);
    channel.on("presence", { event: "join" }, read);
    channel.on("presence", { event: "leave" }, read);
    channel.subscribe();
  }
  return { channel, read };
}
