import { hotkeyLabel, type HotkeyBinding } from "./keys";
import {
  isScreenSharePresetName,
  isVoiceQualityName,
  type ScreenSharePresetName,
  type VoiceQualityName,
} from "./presets";

// The call preferences of this installation: small records in local storage, read field by field
// once per page (anything malformed takes its default), cached, and announced on every update so a
// running call follows the settings page at once.

export interface PttSettings {
  enabled: boolean;
  key: string;
  keyLabel: string;
}

export interface VoiceHotkeys {
  mute: HotkeyBinding;
  deafen: HotkeyBinding;
}

export interface AudioSettings {
  quality: VoiceQualityName;
  inputDeviceId: string | null;
  outputDeviceId: string | null;
  voiceThreshold: number;
  noiseSuppression: boolean;
  videoBackgroundBlur: boolean;
  ringtoneVolume: number;
}

export interface E2eeSettings {
  enabled: boolean;
}

export interface ScreenShareSettings {
  preset: ScreenSharePresetName;
  displaySurface: "monitor" | "window" | null;
  framerateOverride: number | null;
  includeSystemAudio: boolean;
}

type Fields = Record<string, unknown>;
type Listener<T> = (value: T) => void;

const isText = (v: unknown): v is string => typeof v === "string" && v.length > 0;
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const pick = <T>(v: unknown, ok: (v: unknown) => boolean, fallback: T): T => (ok(v) ? (v as T) : fallback);
const inRange = (lo: number, hi: number) => (v: unknown) =>
  typeof v === "number" && Number.isFinite(v) && v >= lo && v <= hi;
const deviceId = (v: unknown) => v === null || isText(v);

function readFields(key: string): Fields | null {
  try {
    const raw = window.localStorage.getItem(key);
    if (!raw) return null;
    const parsed: unknown = JSON.parse(raw);
    return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Fields) : {};
  } catch {
    return null;
  }
}

interface Store<T> {
  get: () => T;
  set: (next: T) => T;
  subscribe: (listener: Listener<T>) => () => void;
  /** Forgets the cache; the next read goes to storage again. For tests. */
  reset: () => void;
}

function createStore<T>(key: string, defaults: () => T, parse: (fields: Fields) => T): Store<T> {
  let cache: T | null = null;
  const listeners = new Set<Listener<T>>();
  const get = () => {
    if (cache === null) {
      const fields = readFields(key);
      cache = fields === null ? defaults() : parse(fields);
    }
    return cache;
  };
  return {
    get,
    set(next) {
      cache = next;
      try {
        window.localStorage.setItem(key, JSON.stringify(next));
      } catch {
        // A full or blocked storage keeps the value for this page's life.
      }
      for (const listener of [...listeners]) listener(next);
      return next;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    reset() {
      cache = null;
    },
  };
}

// --- push-to-talk ---------------------------------------------------------------------------------

export const pttDefaults = (): PttSettings => ({ enabled: false, key: "Space", keyLabel: "Space" });

const pttStore = createStore<PttSettings>("quorvin.ptt", pttDefaults, (f) => {
  const d = pttDefaults();
  return {
    enabled: pick(f.enabled, isBool, d.enabled),
    key: pick(f.key, isText, d.key),
    keyLabel: pick(f.keyLabel, isText, d.keyLabel),
  };
});

export const getPttSettings = pttStore.get;
export const onPttSettingsChange = pttStore.subscribe;
export function updatePttSettings(patch: Partial<PttSettings>): PttSettings {
  return pttStore.set({ ...pttStore.get(), ...patch });
}

// --- mute and deafen hotkeys ----------------------------------------------------------------------

export const voiceHotkeyDefaults = (): VoiceHotkeys => ({
  mute: { key: "KeyM", keyLabel: "Ctrl+Shift+M", ctrl: true, shift: true, alt: false, enabled: false },
  deafen: { key: "KeyD", keyLabel: "Ctrl+Shift+D", ctrl: true, shift: true, alt: false, enabled: false },
});

function readBinding(value: unknown, fallback: HotkeyBinding): HotkeyBinding {
  if (value === null || typeof value !== "object") return fallback;
  const f = value as Fields;
  return {
    key: pick(f.key, isText, fallback.key),
    keyLabel: pick(f.keyLabel, isText, fallback.keyLabel),
    ctrl: pick(f.ctrl, isBool, fallback.ctrl),
    shift: pick(f.shift, isBool, fallback.shift),
    alt: pick(f.alt, isBool, fallback.alt),
    enabled: pick(f.enabled, isBool, fallback.enabled),
  };
}

const hotkeyStore = createStore<VoiceHotkeys>("quorvin.voiceHotkeys.v1", voiceHotkeyDefaults, (f) => {
  const d = voiceHotkeyDefaults();
  return { mute: readBinding(f.mute, d.mute), deafen: readBinding(f.deafen, d.deafen) };
});

export const getVoiceHotkeys = hotkeyStore.get;
export const onVoiceHotkeysChange = hotkeyStore.subscribe;
/** The label always follows the combination; a keyLabel in the patch is replaced. */
export function updateVoiceHotkey(name: keyof VoiceHotkeys, patch: Partial<HotkeyBinding>): VoiceHotkeys {
  const current = hotkeyStore.get();
  const binding = { ...current[name], ...patch };
  binding.keyLabel = hotkeyLabel(binding);
  return hotkeyStore.set({ ...current, [name]: binding });
}

// --- audio ----------------------------------------------------------------------------------------

export const audioDefaults = (): AudioSettings => ({
  quality: "voice",
  inputDeviceId: null,
  outputDeviceId: null,
  voiceThreshold: 0.03,
  noiseSuppression: false,
  videoBackgroundBlur: false,
  ringtoneVolume: 0.9,
});

const audioStore = createStore<AudioSettings>("quorvin.audio", audioDefaults, (f) => {
  const d = audioDefaults();
  return {
    quality: pick(f.quality, isVoiceQualityName, d.quality),
    inputDeviceId: pick(f.inputDeviceId, deviceId, d.inputDeviceId),
    outputDeviceId: pick(f.outputDeviceId, deviceId, d.outputDeviceId),
    voiceThreshold: pick(f.voiceThreshold, inRange(0.005, 0.2), d.voiceThreshold),
    noiseSuppression: pick(f.noiseSuppression, isBool, d.noiseSuppression),
    videoBackgroundBlur: pick(f.videoBackgroundBlur, isBool, d.videoBackgroundBlur),
    ringtoneVolume: pick(f.ringtoneVolume, inRange(0, 1), d.ringtoneVolume),
  };
});

export const getAudioSettings = audioStore.get;
export const onAudioSettingsChange = audioStore.subscribe;
export function updateAudioSettings(patch: Partial<AudioSettings>): AudioSettings {
  return audioStore.set({ ...audioStore.get(), ...patch });
}

// --- media encryption -----------------------------------------------------------------------------

const e2eeStore = createStore<E2eeSettings>(
  "quorvin.e2ee",
  () => ({ enabled: true }),
  (f) => ({ enabled: pick(f.enabled, isBool, true) }),
);

export const getE2eeSettings = e2eeStore.get;
export const onE2eeSettingsChange = e2eeStore.subscribe;
export function updateE2eeSettings(patch: Partial<E2eeSettings>): E2eeSettings {
  return e2eeStore.set({ ...e2eeStore.get(), ...patch });
}

// --- screen sharing -------------------------------------------------------------------------------

export const screenShareDefaults = (): ScreenShareSettings => ({
  preset: "auto",
  displaySurface: null,
  framerateOverride: null,
  includeSystemAudio: false,
});

const screenShareStore = createStore<ScreenShareSettings>("quorvin.screenshare", screenShareDefaults, (f) => {
  const d = screenShareDefaults();
  return {
    preset: pick(f.preset, isScreenSharePresetName, d.preset),
    displaySurface: pick(f.displaySurface, (v) => v === "monitor" || v === "window", d.displaySurface),
    framerateOverride: pick(
      f.framerateOverride,
      (v) => typeof v === "number" && Number.isFinite(v) && v > 0,
      d.framerateOverride,
    ),
    includeSystemAudio: pick(f.includeSystemAudio, isBool, d.includeSystemAudio),
  };
});

export const getScreenShareSettings = screenShareStore.get;
export const onScreenShareSettingsChange = screenShareStore.subscribe;
export function updateScreenShareSettings(patch: Partial<ScreenShareSettings>): ScreenShareSettings {
  return screenShareStore.set({ ...screenShareStore.get(), ...patch });
}

/** Forgets every cached record, as a new page life would. For tests. */
export function resetCallSettingsCache(): void {
  for (const store of [pttStore, hotkeyStore, audioStore, e2eeStore, screenShareStore]) store.reset();
}
