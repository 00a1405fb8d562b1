import { emit, isDesktopShell } from "../shell";

// Hands the total unread count to the desktop program's tray (tooltip and taskbar badge).

export interface TrayUnreadPayload {
  count: number | null;
}

export const trayUnreadEvent = "tray-unread-update";

/** The payload for a total: never negative, whole; a total that is no number becomes null. */
export function trayUnreadPayload(total: number): TrayUnreadPayload {
  return { count: typeof total === "number" && !Number.isNaN(total) ? Math.max(0, Math.floor(total)) : null };
}

export async function updateTrayUnread(total: number): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await emit(trayUnreadEvent, trayUnreadPayload(total));
  } catch (err) {
    console.warn("updateTrayUnread failed", err);
  }
}
