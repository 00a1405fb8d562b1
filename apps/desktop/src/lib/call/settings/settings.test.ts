import { beforeEach, describe, expect, it } from "vitest";
import { hotkeyAccelerator, hotkeyLabel, matchesHotkey, pttKeyLabel, type HotkeyBinding } from "./keys";
import {
  getAudioSettings,
  getE2eeSettings,
  getPttSettings,
  getScreenShareSettings,
  getVoiceHotkeys,
  onPttSettingsChange,
  resetCallSettingsCache,
  updatePttSettings,
  updateVoiceHotkey,
  voiceHotkeyDefaults,
} from "./stores";

beforeEach(() => {
  window.localStorage.clear();
  resetCallSettingsCache();
});

const stored = (key: string, value: unknown) =>
  window.localStorage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));

describe("reading the call settings", () => {
  it.each([
    [
      "push-to-talk with bad fields",
      "quorvin.ptt",
      { enabled: "yes", key: "", keyLabel: "F" },
      getPttSettings,
      { enabled: false, key: "Space", keyLabel: "F" },
    ],
    [
      "push-to-talk from broken JSON",
      "quorvin.ptt",
      "{",
      getPttSettings,
      { enabled: false, key: "Space", keyLabel: "Space" },
    ],
    [
      "a threshold above the range",
      "quorvin.audio",
      { voiceThreshold: 0.25 },
      () => getAudioSettings().voiceThreshold,
      0.03,
    ],
    [
      "a threshold as text",
      "quorvin.audio",
      { voiceThreshold: "0.1" },
      () => getAudioSettings().voiceThreshold,
      0.03,
    ],
    [
      "the lowest threshold",
      "quorvin.audio",
      { voiceThreshold: 0.005 },
      () => getAudioSettings().voiceThreshold,
      0.005,
    ],
    [
      "the highest threshold",
      "quorvin.audio",
      { voiceThreshold: 0.2 },
      () => getAudioSettings().voiceThreshold,
      0.2,
    ],
    [
      "a ringtone volume above 1",
      "quorvin.audio",
      { ringtoneVolume: 1.5 },
      () => getAudioSettings().ringtoneVolume,
      0.9,
    ],
    ["an unknown quality", "quorvin.audio", { quality: "studio" }, () => getAudioSettings().quality, "voice"],
    [
      "an empty input device",
      "quorvin.audio",
      { inputDeviceId: "" },
      () => getAudioSettings().inputDeviceId,
      null,
    ],
    [
      "a framerate of 0",
      "quorvin.screenshare",
      { framerateOverride: 0 },
      () => getScreenShareSettings().framerateOverride,
      null,
    ],
    [
      "a negative framerate",
      "quorvin.screenshare",
      { framerateOverride: -5 },
      () => getScreenShareSettings().framerateOverride,
      null,
    ],
    [
      "a browser surface",
      "quorvin.screenshare",
      { displaySurface: "browser" },
      () => getScreenShareSettings().displaySurface,
      null,
    ],
    [
      "an unknown preset",
      "quorvin.screenshare",
      { preset: "8k" },
      () => getScreenShareSettings().preset,
      "auto",
    ],
    ["encryption stored off", "quorvin.e2ee", { enabled: false }, () => getE2eeSettings().enabled, false],
    ["encryption as a number", "quorvin.e2ee", { enabled: 0 }, () => getE2eeSettings().enabled, true],
    [
      "a binding that is no object",
      "quorvin.voiceHotkeys.v1",
      { mute: "M" },
      () => getVoiceHotkeys().mute,
      voiceHotkeyDefaults().mute,
    ],
    [
      "a binding with one good field",
      "quorvin.voiceHotkeys.v1",
      { deafen: { key: "KeyJ", ctrl: "no" } },
      () => getVoiceHotkeys().deafen,
      { ...voiceHotkeyDefaults().deafen, key: "KeyJ" },
    ],
  ])("%s", (_name, key, value, read, expected) => {
    stored(key, value);
    expect(read()).toEqual(expected);
  });

  it("is read once per page: later storage changes are not seen, updates are", () => {
    expect(getPttSettings().enabled).toBe(false);
    stored("quorvin.ptt", { enabled: true });
    expect(getPttSettings().enabled).toBe(false);
    const seen: boolean[] = [];
    const stop = onPttSettingsChange((s) => seen.push(s.enabled));
    updatePttSettings({ enabled: true });
    stop();
    updatePttSettings({ enabled: false });
    expect(seen).toEqual([true]);
    expect(JSON.parse(window.localStorage.getItem("quorvin.ptt")!)).toMatchObject({ enabled: false });
  });

  it("a hotkey update builds its label and keeps the other binding", () => {
    const next = updateVoiceHotkey("mute", { key: "KeyK", alt: true, keyLabel: "ignored" });
    expect(next.mute.keyLabel).toBe("Ctrl+Shift+Alt+K");
    expect(next.deafen).toEqual(voiceHotkeyDefaults().deafen);
  });
});

describe("hotkey names", () => {
  it.each([
    ["Space", "Space"],
    ["KeyV", "V"],
    ["Digit1", "1"],
    ["Numpad7", "Num7"],
    ["ArrowUp", "Up Arrow"],
    ["F8", "F8"],
  ])("pttKeyLabel(%s) = %s", (code, label) => expect(pttKeyLabel(code)).toBe(label));

  it.each([
    [{ key: "KeyM", ctrl: true, shift: true, alt: false }, "Ctrl+Shift+M", "CommandOrControl+Shift+M"],
    [{ key: "Digit5", ctrl: false, shift: false, alt: true }, "Alt+5", "Alt+5"],
    [
      { key: "ArrowLeft", ctrl: true, shift: false, alt: false },
      "Ctrl+Left Arrow",
      "CommandOrControl+ArrowLeft",
    ],
  ])("%o reads %s and registers as %s", (binding, label, accelerator) => {
    expect(hotkeyLabel(binding)).toBe(label);
    expect(hotkeyAccelerator(binding)).toBe(accelerator);
  });

  const binding = (over: Partial<HotkeyBinding>): HotkeyBinding => ({
    key: "KeyM",
    keyLabel: "",
    ctrl: false,
    shift: false,
    alt: false,
    enabled: true,
    ...over,
  });
  const press = (over: Partial<KeyboardEventInit & { code: string }>) => ({
    code: "KeyM",
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...over,
  });
  it.each([
    ["no ctrl, pressed with Ctrl (Meta still matches)", binding({}), press({ ctrlKey: true }), true],
    ["ctrl, pressed with Ctrl", binding({ ctrl: true }), press({ ctrlKey: true }), true],
    ["ctrl, pressed with Meta", binding({ ctrl: true }), press({ metaKey: true }), true],
    ["ctrl, pressed without either", binding({ ctrl: true }), press({}), false],
    ["shift missing", binding({ shift: true }), press({}), false],
    ["another key", binding({}), press({ code: "KeyN" }), false],
    ["disabled", binding({ enabled: false }), press({}), false],
  ])("matchesHotkey: %s", (_name, b, e, expected) => expect(matchesHotkey(b, e)).toBe(expected));
});
