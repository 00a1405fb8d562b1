import { pttKeyLabel } from "./keys";

// What a key press does while a settings field waits for a key: the push-to-talk key takes any key
// but Escape (modifiers alone included); a hotkey waits past bare modifiers for its main key.

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export type PttCapture = { done: true; key: string; keyLabel: string } | { done: true; cancelled: true };

export function capturePttKey(e: Pick<KeyPress, "code">): PttCapture {
  if (e.code === "Escape") return { done: true, cancelled: true };
  return { done: true, key: e.code, keyLabel: pttKeyLabel(e.code) };
}

const modifierCodes = new Set([
  "ControlLeft",
  "ControlRight",
  "ShiftLeft",
  "ShiftRight",
  "AltLeft",
  "AltRight",
  "MetaLeft",
  "MetaRight",
]);

export type HotkeyCapture =
  | { done: false }
  | { done: true; cancelled: true }
  | { done: true; binding: { key: string; ctrl: boolean; shift: boolean; alt: boolean } };

export function captureHotkey(e: KeyPress): HotkeyCapture {
  if (e.code === "Escape") return { done: true, cancelled: true };
  if (modifierCodes.has(e.code)) return { done: false };
  return {
    done: true,
    binding: { key: e.code, ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey, alt: e.altKey },
  };
}
