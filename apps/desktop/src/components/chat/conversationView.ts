import type { Message } from "../../lib/messages/message";
import { parseMessagePayload, type ParsedPayload } from "../../lib/messages/payload";
import { matchesSearch } from "../../lib/messages/searchText";

// The conversation page's rules, free of React and layout: the unread divider, the new-message
// count, the render window, runs of one sender, names and quotes, and in-conversation search.

export const bottomThresholdPx = 80;
export const firstWindowSize = 150;
export const highlightMs = 1_600;
export const quoteSnippetLength = 120;
export const searchMinLength = 2;
export const cachedSearchLimit = 200;
/** A search loads older pages until the list holds this many messages. */
export const searchHistoryLimit = 2_000;
/** Rows rendered beyond a message jumped to, so it does not sit at the window's very edge. */
export const windowMargin = 20;

/** The payload of a message; one without plaintext reads as empty text. */
export function payloadOf(message: Message): ParsedPayload {
  return parseMessagePayload(message.plaintext ?? "");
}

const isCallEvent = (message: Message | undefined): boolean =>
  message !== undefined && message.plaintext != null && payloadOf(message).kind === "call_event";

/** Index of the message the divider stands above, or null for no divider. */
export function unreadDividerIndex(unreadAtOpening: number, loaded: number): number | null {
  if (unreadAtOpening <= 0 || unreadAtOpening > loaded) return null;
  return loaded - unreadAtOpening;
}

/**
 * Index of the first message from others after the read mark (null: never read), or null when
 * there is none, or when the unread ones reach above the loaded messages (older ones are left).
 * An unknown mark (undefined) shows nothing as new.
 */
export function firstUnreadIndex(
  loaded: readonly Message[],
  userId: string,
  readMark: string | null | undefined,
  olderLeft: boolean,
): number | null {
  if (readMark === undefined) return null;
  const since = readMark === null ? -Infinity : Date.parse(readMark);
  if (Number.isNaN(since)) return null;
  const index = loaded.findIndex((m) => m.senderId !== userId && Date.parse(m.createdAt) > since);
  if (index < 0) return null;
  if (olderLeft && Date.parse(loaded[0]!.createdAt) > since) return null;
  return index;
}

export function isAtBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < bottomThresholdPx;
}

/** How long after the reader's own wheel, touch or key a scroll still counts as theirs. */
export const readerScrollMs = 1000;

/**
 * Whether the reader counts as at the bottom after a scroll event. Content that changes under a
 * reader at the bottom (an image that finished loading, a placeholder replaced, a reaction) moves
 * the list before the list follows it, so only the reader's own move leaves the bottom.
 */
export function staysAtBottom(
  wasAtBottom: boolean,
  movedByReader: boolean,
  view: { scrollHeight: number; scrollTop: number; clientHeight: number },
): boolean {
  if (isAtBottom(view.scrollHeight, view.scrollTop, view.clientHeight)) return true;
  return wasAtBottom && !movedByReader;
}

/** Messages of others that the new list adds; nothing when the previous list was empty. */
export function countArrivals(
  previous: readonly Message[],
  next: readonly Message[],
  userId: string,
): number {
  if (previous.length === 0) return 0;
  const known = new Set(previous.map((m) => m.id));
  return next.filter((m) => !known.has(m.id) && m.senderId !== userId).length;
}

/** The window after the sentinel came into view: doubled, at most the whole list. */
export function grownWindow(size: number, length: number): number {
  return Math.max(size, Math.min(size * 2, length));
}

export function windowStart(length: number, size: number): number {
  return Math.max(0, length - size);
}

export interface RunFlags {
  groupedWithPrev: boolean;
  isLastOfRun: boolean;
}

export function runFlags(messages: readonly Message[], index: number): RunFlags {
  const current = messages[index];
  const previous = messages[index - 1];
  const next = messages[index + 1];
  if (!current) return { groupedWithPrev: false, isLastOfRun: true };
  return {
    groupedWithPrev:
      previous !== undefined && previous.senderId === current.senderId && !isCallEvent(previous),
    isLastOfRun: next === undefined || next.senderId !== current.senderId || isCallEvent(next),
  };
}

export interface PersonSummary {
  userId: string;
  username: string | null;
  displayName: string | null;
  avatarUrl: string | null;
}

export interface MemberLike {
  userId: string;
  profile: PersonSummary | null;
}

export interface NameContext {
  userId: string;
  /** The localised "you". */
  youText: string;
  members: readonly MemberLike[];
  peer: PersonSummary | null;
}

/** The profile shown beside a message: the member's, else the peer's for someone else. */
export function senderProfile(senderId: string, context: NameContext): PersonSummary | null {
  const member = context.members.find((m) => m.userId === senderId)?.profile;
  if (member) return member;
  return senderId !== context.userId ? context.peer : null;
}

export function senderNameFor(senderId: string, context: NameContext): string {
  if (senderId === context.userId) return context.youText;
  return senderProfile(senderId, context)?.displayName || "?";
}

/** What a bubble shows of the message it replies to. */
export interface QuotedMessage {
  id: string;
  senderName: string;
  snippet: string;
  isAttachment: boolean;
  deleted: boolean;
}

function snippetOf(payload: ParsedPayload, pollPrefix: string): string {
  const text =
    payload.kind === "text"
      ? payload.text
      : payload.kind === "poll"
        ? `${pollPrefix}${payload.question}`
        : "";
  return text.length > quoteSnippetLength ? `${text.slice(0, quoteSnippetLength)}…` : text;
}

export function quoteFor(
  replyToId: string | null,
  byId: ReadonlyMap<string, Message>,
  context: NameContext,
  texts: { unavailable: string; pollPrefix: string },
): QuotedMessage | null {
  if (!replyToId) return null;
  const quoted = byId.get(replyToId);
  if (!quoted) {
    return {
      id: replyToId,
      senderName: "…",
      snippet: texts.unavailable,
      isAttachment: false,
      deleted: false,
    };
  }
  const payload = payloadOf(quoted);
  return {
    id: quoted.id,
    senderName: senderNameFor(quoted.senderId, context),
    snippet: snippetOf(payload, texts.pollPrefix),
    isAttachment: payload.kind === "text" && payload.attachments.length > 0,
    deleted: quoted.deletedAt !== null,
  };
}

/**
 * quoteFor for the rows of one list: a quote stays the same object while the message it quotes
 * does, so that a row which did not change is not drawn again.
 */
export function createQuoteCache(
  context: NameContext,
  texts: { unavailable: string; pollPrefix: string },
): (replyToId: string | null, byId: ReadonlyMap<string, Message>) => QuotedMessage | null {
  const known = new Map<string, { source: Message | undefined; quote: QuotedMessage | null }>();
  return (replyToId, byId) => {
    if (!replyToId) return null;
    const source = byId.get(replyToId);
    const hit = known.get(replyToId);
    if (hit && hit.source === source) return hit.quote;
    const quote = quoteFor(replyToId, byId, context, texts);
    known.set(replyToId, { source, quote });
    return quote;
  };
}

export interface SearchFilter {
  query: string;
  senderId: string;
  attachmentsOnly: boolean;
  /** "YYYY-MM-DD" or empty. */
  from: string;
  to: string;
}

export const emptySearchFilter: SearchFilter = {
  query: "",
  senderId: "",
  attachmentsOnly: false,
  from: "",
  to: "",
};

export function hasSearchFilter(filter: SearchFilter): boolean {
  return (
    filter.query.trim() !== "" ||
    filter.senderId !== "" ||
    filter.attachmentsOnly ||
    filter.from !== "" ||
    filter.to !== ""
  );
}

/** A date field's day read in UTC: its first or its last millisecond; NaN when empty or invalid. */
export function utcDayBound(day: string, end: boolean): number {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(day)) return Number.NaN;
  return Date.parse(`${day}T${end ? "23:59:59.999" : "00:00:00.000"}Z`);
}

/** The loaded messages and the cached hits not among them, oldest first. */
export function searchCandidates(loaded: readonly Message[], cachedHits: readonly Message[]): Message[] {
  const ids = new Set(loaded.map((m) => m.id));
  const all = [...loaded, ...cachedHits.filter((m) => !ids.has(m.id))];
  return all
    .map((message, order) => ({ message, order, at: Date.parse(message.createdAt) }))
    .sort((a, b) => a.at - b.at || a.order - b.order)
    .map((entry) => entry.message);
}

export function searchMatches(candidates: readonly Message[], filter: SearchFilter): Message[] {
  if (!hasSearchFilter(filter)) return [];
  const query = filter.query.trim();
  const from = utcDayBound(filter.from, false);
  const to = utcDayBound(filter.to, true);
  return candidates.filter((message) => {
    if (message.deletedAt !== null) return false;
    if (filter.senderId !== "" && message.senderId !== filter.senderId) return false;
    const at = Date.parse(message.createdAt);
    if (!Number.isNaN(from) && at < from) return false;
    if (!Number.isNaN(to) && at > to) return false;
    if (message.plaintext == null) return false;
    const payload = parseMessagePayload(message.plaintext);
    if (payload.kind !== "text") return false;
    if (filter.attachmentsOnly && payload.attachments.length === 0) return false;
    // The cache's rule: a hit it counts is one the page finds too.
    return query === "" || matchesSearch(payload.text, query);
  });
}

/** Previous and next step around the matches. */
export function cyclicIndex(index: number, step: 1 | -1, count: number): number {
  if (count === 0) return 0;
  return (index + step + count) % count;
}
