import { describe, expect, it } from "vitest";
import { formatBitrate, screenShareFacts } from "../format";
import { captureHotkey, capturePttKey } from "./capture";
import { getScreenSharePreset } from "./presets";

// The settings sections' rules: the facts shown for a preset and what a key press stores.

describe("screen-share facts", () => {
  it.each([
    ["720p30", { bitrate: "2.5 Mbps", resolution: "1280×720", framerate: "30 fps" }],
    ["auto", { bitrate: "8 Mbps", resolution: "Auto", framerate: "60 fps" }],
    ["4k60", { bitrate: "10 Mbps", resolution: "3840×2160", framerate: "60 fps" }],
  ] as const)("%s", (name, facts) => {
    expect(screenShareFacts(getScreenSharePreset(name))).toEqual(facts);
  });
  it.each([
    [48, "48 kbps"],
    [510, "510 kbps"],
    [1000, "1 Mbps"],
    [3500, "3.5 Mbps"],
  ])("%s kbps reads %s", (kbps, text) => expect(formatBitrate(kbps)).toBe(text));
});

const press = (
  code: string,
  mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {},
) => ({
  code,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("key capture", () => {
  it.each([
    ["Escape keeps the old key", "Escape", { done: true, cancelled: true }],
    ["F8", "F8", { done: true, key: "F8", keyLabel: "F8" }],
    ["a modifier alone is a key too", "ShiftLeft", { done: true, key: "ShiftLeft", keyLabel: "ShiftLeft" }],
    ["a letter", "KeyV", { done: true, key: "KeyV", keyLabel: "V" }],
  ])("push-to-talk: %s", (_what, code, result) => expect(capturePttKey({ code })).toEqual(result));

  it.each([
    ["Shift alone keeps waiting", press("ShiftLeft", { shiftKey: true }), { done: false }],
    ["Escape ends without a change", press("Escape"), { done: true, cancelled: true }],
    [
      "Ctrl+Alt+K",
      press("KeyK", { ctrlKey: true, altKey: true }),
      { done: true, binding: { key: "KeyK", ctrl: true, shift: false, alt: true } },
    ],
    [
      "Meta counts as Ctrl",
      press("KeyM", { metaKey: true, shiftKey: true }),
      { done: true, binding: { key: "KeyM", ctrl: true, shift: true, alt: false } },
    ],
  ])("hotkey: %s", (_what, e, result) => expect(captureHotkey(e)).toEqual(result));
});
