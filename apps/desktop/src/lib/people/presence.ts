import { isPresenceState, type PresenceState } from "../account/profiles";

export const presenceWindowMs = 90_000;
export const peerPollIntervalMs = 30_000;
export const statusMessageLimit = 128;

/** What others see: a chosen state counts only while a device heartbeat is fresh. */
export function effectivePresence(
  state: PresenceState,
  lastSeenAt: string | null | undefined,
  now: number = Date.now(),
): PresenceState {
  if (state === "offline" || state === "invisible") return state;
  if (!lastSeenAt) return "offline";
  const seen = Date.parse(lastSeenAt);
  if (Number.isNaN(seen)) return "offline";
  return now - seen <= presenceWindowMs ? state : "offline";
}

export function peerPresenceChannelName(peerUserId: string, n: number): string {
  return `peer-presence:${peerUserId}:${n}`;
}

/** The first loaded profile of each sign-in turns a stored "offline" into "online". */
export function shouldFlipOnline(stored: PresenceState, newUser: boolean): boolean {
  return newUser && stored === "offline";
}

/** Unloading the page writes "offline" only over "online" or "offline". */
export function writesOfflineOnUnload(stored: PresenceState): boolean {
  return stored === "online" || stored === "offline";
}

export interface PeerStored {
  state: PresenceState;
  statusMessage: string | null;
}

/** Merges a realtime UPDATE row into what is known of the peer. */
export function applyPeerUpdate(prev: PeerStored | null, row: Record<string, unknown>): PeerStored {
  const state = isPresenceState(row.presence_state) ? row.presence_state : (prev?.state ?? "offline");
  let statusMessage = prev?.statusMessage ?? null;
  if (row.status_message === null) statusMessage = null;
  else if (typeof row.status_message === "string") statusMessage = row.status_message;
  return { state, statusMessage };
}

export const presenceDotClass: Record<PresenceState, string> = {
  online: "bg-emerald-500",
  idle: "bg-amber-400",
  dnd: "bg-rose-500",
  invisible: "bg-neutral-500",
  offline: "bg-neutral-400 dark:bg-neutral-600",
};

/** Labels of the user popover; fixed, not localised. */
export const popoverPresenceLabel: Record<PresenceState, string> = {
  online: "Online",
  idle: "Abwesend",
  dnd: "Nicht stören",
  invisible: "Offline",
  offline: "Offline",
};
