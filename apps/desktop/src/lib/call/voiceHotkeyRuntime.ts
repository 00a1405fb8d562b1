import { registerGlobalShortcutPress, unregisterGlobalShortcut } from "../system/globalShortcuts";
import { isDesktopShell } from "../shell";
import { hotkeyAccelerator, matchesHotkey } from "./settings/keys";
import { getVoiceHotkeys, onVoiceHotkeysChange, type VoiceHotkeys } from "./settings/stores";

// The mute and deafen hotkeys while a call is connected or reconnecting: in the window, and inside
// the desktop program system-wide too.

export interface VoiceHotkeyDeps {
  toggleMute(): void;
  toggleDeafen(): void;
  target?: Window;
  desktop?: () => boolean;
}

export function startVoiceHotkeys({
  toggleMute,
  toggleDeafen,
  target = window,
  desktop = isDesktopShell,
}: VoiceHotkeyDeps): () => void {
  let bindings = getVoiceHotkeys();
  const registered: Record<keyof VoiceHotkeys, string | null> = { mute: null, deafen: null };
  const actions: Record<keyof VoiceHotkeys, () => void> = { mute: toggleMute, deafen: toggleDeafen };

  const onKeyDown = (e: KeyboardEvent) => {
    if (matchesHotkey(bindings.mute, e)) {
      e.preventDefault();
      toggleMute();
    } else if (matchesHotkey(bindings.deafen, e)) {
      e.preventDefault();
      toggleDeafen();
    }
  };

  const sync = () => {
    if (!desktop()) return;
    for (const name of ["mute", "deafen"] as const) {
      const binding = bindings[name];
      const wanted = binding.enabled ? hotkeyAccelerator(binding) : null;
      if (wanted === registered[name]) continue;
      const old = registered[name];
      registered[name] = wanted;
      void (async () => {
        if (old) await unregisterGlobalShortcut(old);
        if (wanted) await registerGlobalShortcutPress(wanted, actions[name]);
      })();
    }
  };

  target.addEventListener("keydown", onKeyDown);
  const unsubscribe = onVoiceHotkeysChange((next) => {
    bindings = next;
    sync();
  });
  sync();

  return () => {
    unsubscribe();
    target.removeEventListener("keydown", onKeyDown);
    for (const name of ["mute", "deafen"] as const) {
      const old = registered[name];
      registered[name] = null;
      if (old) void unregisterGlobalShortcut(old);
    }
  };
}
