import { registerPttShortcut, unregisterPttShortcut } from "../system/globalShortcuts";
import { isDesktopShell } from "../shell";
import { getPttSettings, onPttSettingsChange } from "./settings/stores";

// Push-to-talk while a call is connected: with it on, the microphone is closed until the key is
// held, in the window and, inside the desktop program, system-wide.

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable
  );
}

export interface PushToTalkDeps {
  open(on: boolean): void;
  target?: Window;
  desktop?: () => boolean;
}

/** Starts following the settings; returns the stop function. The mic gain stays where it is. */
export function startPushToTalk({
  open,
  target = window,
  desktop = isDesktopShell,
}: PushToTalkDeps): () => void {
  let settings = getPttSettings();
  let pressed = false;
  let registeredKey: string | null = null;
  let active = true;

  const press = () => {
    if (pressed || !active) return;
    pressed = true;
    open(true);
  };
  const release = () => {
    if (!pressed || !active) return;
    pressed = false;
    open(false);
  };
  // The key talks and does nothing else: a focused button, switch or list under it is not
  // pressed (seen first, in the capture phase, and its default action withheld). In a text field
  // the key types.
  const onKeyDown = (e: KeyboardEvent) => {
    if (!settings.enabled || e.code !== settings.key || isEditable(e.target)) return;
    e.preventDefault();
    if (!e.repeat) press();
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (!settings.enabled || e.code !== settings.key) return;
    if (!isEditable(e.target)) e.preventDefault();
    release();
  };

  const syncGlobalKey = () => {
    if (!desktop()) return;
    if (!settings.enabled) {
      if (registeredKey) void unregisterPttShortcut(registeredKey);
      registeredKey = null;
    } else if (settings.key !== registeredKey) {
      const old = registeredKey;
      registeredKey = settings.key;
      void (async () => {
        if (old) await unregisterPttShortcut(old);
        await registerPttShortcut(settings.key, press, release);
      })();
    }
  };

  const apply = () => {
    if (settings.enabled) {
      pressed = false;
      open(false);
    } else {
      open(true);
    }
    syncGlobalKey();
  };

  target.addEventListener("keydown", onKeyDown, true);
  target.addEventListener("keyup", onKeyUp, true);
  const unsubscribe = onPttSettingsChange((next) => {
    settings = next;
    apply();
  });
  apply();

  return () => {
    active = false;
    unsubscribe();
    target.removeEventListener("keydown", onKeyDown, true);
    target.removeEventListener("keyup", onKeyUp, true);
    if (registeredKey) void unregisterPttShortcut(registeredKey);
    registeredKey = null;
  };
}
