import { serializeMessagePayload, type ParsedPayload } from "./payload";
import { placeInWindow } from "../ui/placement";

// What a message bubble offers and shows, as plain rules over the parsed payload and the clock.

/** Messages can be edited for 24 hours; the backend refuses later edits as well. */
export const editWindowMs = 86_400_000;

export const quickReactions = ["👍", "❤️", "😂", "🎉", "🔥", "😮", "😢", "🙏"] as const;

export interface BubbleAbilities {
  canEdit: boolean;
  canDelete: boolean;
  canCopy: boolean;
}

export function bubbleAbilities(options: {
  payload: ParsedPayload;
  mine: boolean;
  deleted: boolean;
  ageMs: number;
}): BubbleAbilities {
  const { payload, mine, deleted, ageMs } = options;
  const isText = payload.kind === "text";
  return {
    canEdit: isText && mine && ageMs < editWindowMs && !deleted && payload.attachments.length === 0,
    canDelete: (isText || payload.kind === "poll") && mine && !deleted,
    canCopy: (isText && payload.text !== "") || payload.kind === "poll",
  };
}

/** What "copy" puts on the clipboard, or null when there is nothing to copy. */
export function copyTextOf(payload: ParsedPayload): string | null {
  let text = "";
  if (payload.kind === "text") text = payload.text;
  else if (payload.kind === "poll") {
    text = [payload.question, ...payload.options.map((o) => `- ${o.text}`)].join("\n");
  }
  return text.trim() === "" ? null : text;
}

/** The text of the edit box: always the text, never the stored form of the payload. */
export function editableText(payload: ParsedPayload): string {
  return payload.kind === "text" ? payload.text : "";
}

/**
 * The plaintext an edit stores. A self-destructing message stays self-destructing: the new text is
 * sealed in the same ephemeral form, so its countdown and deletion go on from the original time;
 * a text that went out late keeps the time it was written.
 */
export function editedPlaintext(payload: ParsedPayload, newText: string): string {
  if (payload.kind !== "text" || (payload.expireMs === undefined && payload.writtenAt === undefined)) {
    return newText;
  }
  return serializeMessagePayload({
    v: 1,
    type: "text",
    text: newText,
    attachments: [],
    ...(payload.expireMs !== undefined ? { expireMs: payload.expireMs } : {}),
    ...(payload.writtenAt !== undefined ? { writtenAt: payload.writtenAt } : {}),
  });
}

/**
 * The time a bubble shows: when the text was written, for one that went out late, else when the
 * backend took it. A written time after the backend's (a clock running ahead) is not believed.
 */
export function shownTimeOf(payload: ParsedPayload, createdAt: string): string {
  if (payload.kind !== "text" || payload.writtenAt === undefined) return createdAt;
  return Date.parse(payload.writtenAt) <= Date.parse(createdAt) ? payload.writtenAt : createdAt;
}

export interface Ephemeral {
  /** Epoch milliseconds at which the message disappears. */
  expiresAt: number;
}

/** The expiry of a self-destructing message, or null for any other message. */
export function ephemeralOf(payload: ParsedPayload, createdAt: string): Ephemeral | null {
  if (payload.kind !== "text" || payload.expireMs === undefined) return null;
  const created = Date.parse(createdAt);
  if (Number.isNaN(created)) return null;
  return { expiresAt: created + payload.expireMs };
}

export function remainingMs(ephemeral: Ephemeral, now: number): number {
  return Math.max(0, ephemeral.expiresAt - now);
}

/** The countdown chip's text: whole seconds, rounded up. */
export function countdownLabel(remaining: number): string {
  return `⏱ ${Math.ceil(remaining / 1000)}s`;
}

export type CallLabelKey =
  | "bubble.call_outgoing"
  | "bubble.call_incoming"
  | "bubble.call_no_answer"
  | "bubble.call_missed"
  | "bubble.call_declined";

export function callEventLabelKey(status: unknown, mine: boolean): CallLabelKey {
  if (status === "ended") return mine ? "bubble.call_outgoing" : "bubble.call_incoming";
  if (status === "missed") return mine ? "bubble.call_no_answer" : "bubble.call_missed";
  return "bubble.call_declined";
}

/** Missed and declined calls are drawn in the warning style. */
export function isFailedCall(status: unknown): boolean {
  return status === "missed" || status === "declined";
}

/** "59s", "1:05"; whole seconds. */
export function formatCallDuration(durationSec: number): string {
  const total = Math.max(0, Math.floor(durationSec));
  const minutes = Math.floor(total / 60);
  const seconds = total % 60;
  return minutes === 0 ? `${seconds}s` : `${minutes}:${String(seconds).padStart(2, "0")}`;
}

export const contextMenuWidth = 224;
const contextMenuHeight = 272;

/** Keeps the context menu 8 px inside the window. */
export function contextMenuPosition(
  x: number,
  y: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  return placeInWindow(x, y, contextMenuWidth, contextMenuHeight, {
    width: windowWidth,
    height: windowHeight,
  });
}
