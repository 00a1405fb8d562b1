import { isDesktopShell } from "../shell";
import { globalShortcut } from "../shell/plugins";
import type { ShortcutEvent } from "../shell/plugins/globalShortcut";

// System-wide keys for push-to-talk, the mute and deafen hotkeys and the soundboard's sound keys.
// Nothing here throws: a plugin failure becomes a warning and a false answer. A key that is
// registered already is taken over, so the last registration of a shortcut text wins.

/** "KeyX" → "X", "Digit5" → "5"; every other code ("Space", "F5", "Numpad1") stays as it is. */
export function shortcutForCode(code: string): string {
  if (code.startsWith("Key")) return code.slice(3);
  if (code.startsWith("Digit")) return code.slice(5);
  return code;
}

async function takeOver(shortcut: string, handler: (event: ShortcutEvent) => void): Promise<void> {
  if (await globalShortcut.isRegistered(shortcut)) await globalShortcut.unregister(shortcut);
  await globalShortcut.register(shortcut, handler);
}

async function releaseIfHeld(shortcut: string): Promise<void> {
  if (await globalShortcut.isRegistered(shortcut)) await globalShortcut.unregister(shortcut);
}

export async function registerPttShortcut(
  code: string,
  onPress: () => void,
  onRelease: () => void,
): Promise<boolean> {
  try {
    await takeOver(shortcutForCode(code), (event) => {
      if (event.state === "Pressed") onPress();
      else if (event.state === "Released") onRelease();
    });
    return true;
  } catch (err) {
    console.warn("registerPttShortcut failed", { code, err });
    return false;
  }
}

export async function unregisterPttShortcut(code: string): Promise<void> {
  try {
    await releaseIfHeld(shortcutForCode(code));
  } catch (err) {
    console.warn("unregisterPttShortcut failed", { code, err });
  }
}

/** The text is used as given ("CommandOrControl+Shift+M"); releases are ignored. */
export async function registerGlobalShortcutPress(shortcut: string, onPress: () => void): Promise<boolean> {
  try {
    await takeOver(shortcut, (event) => {
      if (event.state === "Pressed") onPress();
    });
    return true;
  } catch (err) {
    console.warn("registerGlobalShortcutPress failed", { shortcut, err });
    return false;
  }
}

export async function unregisterGlobalShortcut(shortcut: string): Promise<void> {
  try {
    await releaseIfHeld(shortcut);
  } catch (err) {
    console.warn("unregisterGlobalShortcut failed", { shortcut, err });
  }
}

const soundShortcuts = new Map<string, { shortcut: string; onPress: () => void }>();

/** A sound has at most one key: its old one goes first. Only inside the desktop shell. */
export async function registerSoundShortcut(
  soundId: string,
  code: string,
  onPress: () => void,
): Promise<boolean> {
  if (!isDesktopShell()) return false;
  const shortcut = shortcutForCode(code);
  await unregisterSoundShortcut(soundId);
  try {
    await takeOver(shortcut, (event) => {
      if (event.state === "Pressed") onPress();
    });
  } catch (err) {
    console.warn("registerSoundShortcut failed", { id: soundId, code, err });
    return false;
  }
  soundShortcuts.set(soundId, { shortcut, onPress });
  return true;
}

export async function unregisterSoundShortcut(soundId: string): Promise<void> {
  const entry = soundShortcuts.get(soundId);
  if (!entry) return;
  soundShortcuts.delete(soundId);
  if (!isDesktopShell()) return;
  try {
    await releaseIfHeld(entry.shortcut);
  } catch (err) {
    console.warn("unregisterSoundShortcut failed", { id: soundId, err });
  }
}

export async function unregisterAllSoundShortcuts(): Promise<void> {
  await Promise.all([...soundShortcuts.keys()].map((id) => unregisterSoundShortcut(id)));
}
