import { getPttSettings } from "../call/settings/stores";
import { isDesktopShell } from "../shell";
import {
  registerSoundShortcut,
  unregisterAllSoundShortcuts,
  unregisterSoundShortcut,
} from "../system/globalShortcuts";
import { listSounds, onSoundboardChange, type SoundboardSound } from "./store";

// The sounds' global keys while a call is connected: each key goes to the first sound in list
// order that has it, and never to the push-to-talk key (whether push-to-talk is on or not).

/** Which sound each wanted key belongs to. */
export function wantedSoundKeys(sounds: readonly SoundboardSound[], pttKey: string): Map<string, string> {
  const byKey = new Map<string, string>();
  for (const s of sounds) {
    if (!s.hotkey || s.hotkey === pttKey || byKey.has(s.hotkey)) continue;
    byKey.set(s.hotkey, s.id);
  }
  return new Map([...byKey].map(([key, id]) => [id, key]));
}

export function startSoundboardHotkeys(onSound: (soundId: string) => void): () => void {
  if (!isDesktopShell()) return () => undefined;
  const registered = new Map<string, string>();
  let active = true;
  let running: Promise<void> = Promise.resolve();

  const sync = async () => {
    let sounds: SoundboardSound[];
    try {
      sounds = await listSounds();
    } catch (err) {
      console.warn("soundboardHotkeys list failed", err);
      return;
    }
    if (!active) return;
    const wanted = wantedSoundKeys(sounds, getPttSettings().key);
    for (const [id, key] of [...registered]) {
      if (wanted.get(id) === key) continue;
      registered.delete(id);
      await unregisterSoundShortcut(id);
    }
    for (const [id, key] of wanted) {
      if (registered.has(id) || !active) continue;
      if (await registerSoundShortcut(id, key, () => active && onSound(id))) registered.set(id, key);
    }
  };
  // One sync at a time, so a burst of changes cannot register a key twice.
  const queue = () => {
    running = running.then(sync, sync);
  };
  const off = onSoundboardChange(queue);
  queue();
  return () => {
    active = false;
    off();
    registered.clear();
    void running.then(() => unregisterAllSoundShortcuts());
  };
}

export type SoundKeyChoice =
  | { kind: "cancel" }
  | { kind: "conflict-ptt" }
  | { kind: "conflict-sound"; name: string }
  | { kind: "take"; code: string };

/** A key pressed while a sound's hotkey is being chosen. */
export function chooseSoundKey(
  code: string,
  context: { soundId: string; sounds: readonly SoundboardSound[]; ptt: { enabled: boolean; key: string } },
): SoundKeyChoice {
  if (code === "Escape") return { kind: "cancel" };
  if (context.ptt.enabled && code === context.ptt.key) return { kind: "conflict-ptt" };
  const other = context.sounds.find((s) => s.id !== context.soundId && s.hotkey === code);
  if (other) return { kind: "conflict-sound", name: other.name };
  return { kind: "take", code };
}
