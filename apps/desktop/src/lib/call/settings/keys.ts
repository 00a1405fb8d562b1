// Key names of push-to-talk and the mute and deafen hotkeys: how they read, how the global-shortcut
// plugin names them, and when a key press matches.

export interface HotkeyBinding {
  key: string;
  keyLabel: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  enabled: boolean;
}

export interface HotkeyEventLike {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** "KeyV" → "V", "Digit1" → "1", "Numpad7" → "Num7", "ArrowUp" → "Up Arrow"; others unchanged. */
export function pttKeyLabel(code: string): string {
  if (code === "Space") return "Space";
  if (code.startsWith("Key")) return code.slice(3);
  if (code.startsWith("Digit")) return code.slice(5);
  if (code.startsWith("Numpad")) return `Num${code.slice(6)}`;
  if (code.startsWith("Arrow")) return `${code.slice(5)} Arrow`;
  return code;
}

export function hotkeyLabel(binding: Pick<HotkeyBinding, "key" | "ctrl" | "shift" | "alt">): string {
  const parts: string[] = [];
  if (binding.ctrl) parts.push("Ctrl");
  if (binding.shift) parts.push("Shift");
  if (binding.alt) parts.push("Alt");
  parts.push(pttKeyLabel(binding.key));
  return parts.join("+");
}

function bareKey(code: string): string {
  if (code.startsWith("Key")) return code.slice(3);
  if (code.startsWith("Digit")) return code.slice(5);
  return code;
}

/** The plugin's shortcut text, e.g. "CommandOrControl+Shift+M". */
export function hotkeyAccelerator(binding: Pick<HotkeyBinding, "key" | "ctrl" | "shift" | "alt">): string {
  const parts: string[] = [];
  if (binding.ctrl) parts.push("CommandOrControl");
  if (binding.shift) parts.push("Shift");
  if (binding.alt) parts.push("Alt");
  parts.push(bareKey(binding.key));
  return parts.join("+");
}

/** Ctrl or Meta both stand for the binding's ctrl, so the same combination works on every system. */
export function matchesHotkey(binding: HotkeyBinding, event: HotkeyEventLike): boolean {
  if (!binding.enabled || event.code !== binding.key) return false;
  if (event.ctrlKey !== binding.ctrl && event.metaKey !== binding.ctrl) return false;
  return event.shiftKey === binding.shift && event.altKey === binding.alt;
}
