import type { RealtimeChannel, RealtimeChannelOptions } from "@supabase/supabase-js";

// The realtime client hands back the channel already in its list for a name, also one that is
// still leaving; listeners added to that one are lost with it, and a joined one throws on new
// listeners. So the channels of one name open one after another: an open waits until the
// previous channel of that name has left.

/** What opens and removes channels: the backend client or its realtime client. */
export interface ChannelHost {
  channel(name: string, options?: RealtimeChannelOptions): RealtimeChannel;
  removeChannel(channel: RealtimeChannel): Promise<unknown>;
}

export interface NamedChannel {
  /** The open channel; null while an earlier channel of the name is still leaving, and once closed. */
  readonly current: RealtimeChannel | null;
  /** The channel once its listeners are on and it was asked to join; null when it never opened. */
  readonly opened: Promise<RealtimeChannel | null>;
  /** Leaves the channel, or cancels the open while it still waits. Calling it again does nothing. */
  close(): void;
}

/** Adds the listeners to a fresh channel and subscribes it. */
export type JoinChannel = (channel: RealtimeChannel) => unknown;

const lastOfName = new WeakMap<ChannelHost, Map<string, Promise<void>>>();

function namesOf(host: ChannelHost): Map<string, Promise<void>> {
  let names = lastOfName.get(host);
  if (!names) {
    names = new Map();
    lastOfName.set(host, names);
  }
  return names;
}

// A channel that has joined once, or is joining, leaving or errored, cannot take new listeners.
function isFresh(channel: RealtimeChannel): boolean {
  const { state, joinedOnce } = channel as unknown as { state?: string; joinedOnce?: boolean };
  return (state === undefined || state === "closed") && joinedOnce !== true;
}

/**
 * Opens the channel `name` on `host` once no earlier channel of that name is left: at once when
 * there is none. `join` runs on the fresh channel; what it throws is logged and the channel
 * removed again.
 */
export function openNamedChannel(
  host: ChannelHost,
  name: string,
  join: JoinChannel,
  options?: RealtimeChannelOptions,
): NamedChannel {
  const names = namesOf(host);
  const before = names.get(name);
  let current: RealtimeChannel | null = null;
  let closed = false;
  let retried = false;

  let settleOpened!: (channel: RealtimeChannel | null) => void;
  const opened = new Promise<RealtimeChannel | null>((resolve) => (settleOpened = resolve));
  let markGone!: () => void;
  const gone = new Promise<void>((resolve) => (markGone = resolve));
  names.set(name, gone);
  void gone.then(() => {
    if (names.get(name) === gone) names.delete(name);
  });

  const remove = (channel: RealtimeChannel, then: () => void) => {
    let removal: Promise<unknown>;
    try {
      removal = host.removeChannel(channel);
    } catch (err) {
      removal = Promise.reject(err);
    }
    void removal
      .catch((err: unknown) => console.warn(`realtime channel ${name}: leave failed`, err))
      .finally(then);
  };

  const giveUp = () => {
    settleOpened(null);
    markGone();
  };

  const start = () => {
    if (closed) return giveUp();
    let channel: RealtimeChannel;
    try {
      channel = host.channel(name, options);
    } catch (err) {
      console.warn(`realtime channel ${name}: open failed`, err);
      return giveUp();
    }
    if (!isFresh(channel)) {
      // Left behind by a leave that did not finish: removed once more, then opened anew.
      if (retried) {
        console.warn(`realtime channel ${name}: an earlier channel of the name stays`);
        return giveUp();
      }
      retried = true;
      return remove(channel, start);
    }
    try {
      join(channel);
    } catch (err) {
      console.warn(`realtime channel ${name}: subscribe failed`, err);
      settleOpened(null);
      return remove(channel, markGone);
    }
    current = channel;
    settleOpened(channel);
  };

  if (before) void before.then(start);
  else start();

  return {
    get current() {
      return current;
    },
    opened,
    close() {
      if (closed) return;
      closed = true;
      const channel = current;
      current = null;
      // Not open yet: the waiting open sees `closed` and ends.
      if (channel) remove(channel, markGone);
    },
  };
}
