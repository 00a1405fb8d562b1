import { isMutedUntil, type ConversationSummary } from "./conversations";
import type { PresenceState } from "../account/profiles";

// What a new message from the conversation channel does to the unread state: nothing (the
// user's own, from any device), read at once (the open conversation in a focused window), or
// one more unread, with a chime and a desktop notification unless muted or "dnd".

export interface IncomingMessage {
  conversationId: string;
  senderId: string;
}

export interface IncomingContext {
  userId: string;
  activeConversationId: string | null;
  windowFocused: boolean;
  presence: PresenceState;
  conversation: ConversationSummary | undefined;
  now: number;
}

export interface NotificationTexts {
  /** The notification's body, and a group's title when it has no name. */
  newMessage: string;
}

export type IncomingOutcome =
  { kind: "own" } | { kind: "read" } | { kind: "unread"; alert: { title: string; body: string } | null };

export const unknownSender = "…";
export const titleSeparator = " · ";

export function notificationTitle(
  conversation: ConversationSummary | undefined,
  senderId: string,
  texts: NotificationTexts,
): string {
  const sender =
    conversation?.members.find((m) => m.userId === senderId)?.profile?.displayName || unknownSender;
  if (conversation?.type === "group")
    return `${conversation.name || texts.newMessage}${titleSeparator}${sender}`;
  return sender;
}

export function classifyIncoming(
  message: IncomingMessage,
  context: IncomingContext,
  texts: NotificationTexts,
): IncomingOutcome {
  if (message.senderId === context.userId) return { kind: "own" };
  if (message.conversationId === context.activeConversationId && context.windowFocused)
    return { kind: "read" };
  const muted = isMutedUntil(context.conversation?.mutedUntil ?? null, context.now);
  if (muted || context.presence === "dnd") return { kind: "unread", alert: null };
  return {
    kind: "unread",
    alert: {
      title: notificationTitle(context.conversation, message.senderId, texts),
      body: texts.newMessage,
    },
  };
}

/**
 * The total for the badges: every conversation's unread messages except those of a muted one
 * (muting silences a conversation everywhere; its own row still shows its count).
 */
export function sumUnread(
  unread: Readonly<Record<string, number>>,
  conversations: readonly Pick<ConversationSummary, "id" | "mutedUntil">[] = [],
  now: number = Date.now(),
): number {
  const muted = new Set(conversations.filter((c) => isMutedUntil(c.mutedUntil, now)).map((c) => c.id));
  let total = 0;
  for (const [id, count] of Object.entries(unread)) if (!muted.has(id)) total += count;
  return total;
}

/** When the next of the conversations' mutes runs out, or null when none does. */
export function nextMuteEnd(
  conversations: readonly Pick<ConversationSummary, "mutedUntil">[],
  now: number = Date.now(),
): number | null {
  let next: number | null = null;
  for (const c of conversations) {
    const end = c.mutedUntil ? Date.parse(c.mutedUntil) : Number.NaN;
    if (end > now && (next === null || end < next)) next = end;
  }
  return next;
}

/** The counts after a refresh: one per listed conversation, the open one always read. */
export function unreadAfterRefresh(
  conversations: readonly ConversationSummary[],
  counts: Readonly<Record<string, number>>,
  activeConversationId: string | null,
): Record<string, number> {
  const next: Record<string, number> = {};
  for (const c of conversations) next[c.id] = c.id === activeConversationId ? 0 : (counts[c.id] ?? 0);
  return next;
}

/** At most one catch-up per interval; the first always runs. */
export function createCatchUpGate(intervalMs: number, clock: () => number = Date.now): () => boolean {
  let last: number | null = null;
  return () => {
    const now = clock();
    if (last !== null && now - last < intervalMs) return false;
    last = now;
    return true;
  };
}

/**
 * Catches up when the page becomes visible again or the network returns, at most once per
 * interval (the first time always): reloads and joins the channel again. Gives the remover.
 */
export function listenForCatchUp(
  channel: { subscribe: () => unknown },
  reload: () => unknown,
  intervalMs: number,
): () => void {
  const gate = createCatchUpGate(intervalMs);
  const onCatchUp = () => {
    if (document.visibilityState !== "visible" || !gate()) return;
    void reload();
    try {
      channel.subscribe();
    } catch {
      // The next event or catch-up tries again.
    }
  };
  document.addEventListener("visibilitychange", onCatchUp);
  window.addEventListener("online", onCatchUp);
  return () => {
    document.removeEventListener("visibilitychange", onCatchUp);
    window.removeEventListener("online", onCatchUp);
  };
}

/**
 * Runs `task` now, or once more after the running one when asked meanwhile, so a burst of events
 * costs two loads and the last one to finish saw every change before it started.
 */
export function createCoalescedRunner(task: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let queued: Promise<void> | null = null;
  const start = (): Promise<void> => {
    running = task().finally(() => {
      running = null;
    });
    return running;
  };
  return () => {
    if (!running) return start();
    if (!queued) {
      queued = running.then(
        () => {
          queued = null;
          return start();
        },
        () => {
          queued = null;
          return start();
        },
      );
    }
    return queued;
  };
}
