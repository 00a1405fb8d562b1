import { placeInWindow } from "../ui/placement";
import type { PresenceState } from "../account/profiles";

// The profile card's rules: where it opens, what its copy button copies, which state it shows.

/** What the card shows of a member; any part may be missing. */
export interface PopoverProfile {
  username: string | null;
  displayName: string | null;
  avatarUrl: string | null;
}

export const popoverWidth = 320;
const estimatedHeight = 270;
const margin = 8;

/** The card's corner at the pointer, kept inside the window with a margin. */
export function popoverPosition(
  x: number,
  y: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  return placeInWindow(
    x,
    y,
    popoverWidth,
    estimatedHeight,
    { width: windowWidth, height: windowHeight },
    margin,
  );
}

/** The "@" handle, or the user id of someone without a username. */
export function handleToCopy(profile: Pick<PopoverProfile, "username"> | null, userId: string): string {
  return profile?.username ? `@${profile.username}` : userId;
}

/** Invisible users read as offline, and so does anyone whose presence is not known yet. */
export function shownPresence(state: PresenceState | undefined): "online" | "idle" | "dnd" | "offline" {
  return !state || state === "invisible" ? "offline" : state;
}
