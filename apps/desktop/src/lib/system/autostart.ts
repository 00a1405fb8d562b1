import { autostart } from "../shell/plugins";

// Start with the system: the desktop program's start entry for the current user.

/** False when the command fails, as it does outside the desktop program. */
export async function isAutostartEnabled(): Promise<boolean> {
  try {
    return await autostart.isEnabled();
  } catch {
    return false;
  }
}

export async function setAutostart(enabled: boolean): Promise<void> {
  if (enabled) await autostart.enable();
  else await autostart.disable();
}
