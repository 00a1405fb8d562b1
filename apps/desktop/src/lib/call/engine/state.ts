import type { MediaKind } from "../signals";

// The one call a page takes part in at a time. The kind strings are what views switch on.

export type CallState =
  | { kind: "idle" }
  | { kind: "outgoing"; callId: string; conversationId: string; mediaKind: MediaKind; ringingSince: string }
  | { kind: "incoming"; callId: string; conversationId: string; fromUserId: string; mediaKind: MediaKind }
  | { kind: "connecting"; callId: string; conversationId: string; mediaKind: MediaKind }
  | { kind: "connected"; callId: string; conversationId: string; mediaKind: MediaKind; startedAt: string }
  | { kind: "reconnecting"; callId: string; conversationId: string; mediaKind: MediaKind; startedAt: string }
  | { kind: "error"; message: string };

export type CallKind = CallState["kind"];
export type CallMode = "grid" | "focus" | "fullscreen";
export type CallEventStatus = "missed" | "declined" | "ended";

export const ringTimeoutMs = 45_000;
export const aloneTimeoutMs = 5 * 60_000;
export const joinGraceMs = 5_000;

/** The call a state belongs to, when it belongs to one. */
export function callOf(state: CallState): { callId: string; conversationId: string } | null {
  return state.kind === "idle" || state.kind === "error" ? null : state;
}

/** States in which the user is on the way into, or inside, a room. */
export function isInRoom(kind: CallKind): boolean {
  return kind === "outgoing" || kind === "connecting" || kind === "connected" || kind === "reconnecting";
}

/** Whole seconds since startedAt, never negative (a clock set back gives 0). */
export function durationSince(startedAt: string, now: number): number {
  return Math.max(0, Math.floor((now - Date.parse(startedAt)) / 1000));
}
