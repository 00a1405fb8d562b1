import { fireEvent, render, screen } from "@testing-library/react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  getPttSettings,
  getVoiceHotkeys,
  resetCallSettingsCache,
  updateE2eeSettings,
} from "../../../lib/call/settings/stores";
import { initI18n } from "../../../lib/i18n";
import type { SoundboardSound } from "../../../lib/soundboard/store";
import { soundboardCounts } from "./SoundboardSection";
import { CallE2eeSection, PushToTalkSection, VoiceHotkeySection } from "./VoiceSections";

// The call sections as a user meets them: key capture through real key events, and the
// encryption switch in a web view without insertable streams.

beforeAll(async () => {
  await initI18n("en", () => undefined);
});
beforeEach(() => {
  localStorage.clear();
  resetCallSettingsCache();
});

const key = (code: string, mods: KeyboardEventInit = {}) => fireEvent.keyDown(window, { code, ...mods });

describe("push-to-talk key", () => {
  it("Escape keeps the old key; F8 is taken with its label", () => {
    render(<PushToTalkSection />);
    const button = screen.getByTestId("ptt-key");
    fireEvent.click(button);
    expect(button.textContent).toBe("Press a key…");
    key("Escape");
    expect(getPttSettings().key).toBe("Space");
    expect(button.textContent).toBe("Space");
    fireEvent.click(button);
    key("F8");
    expect(getPttSettings()).toMatchObject({ key: "F8", keyLabel: "F8" });
    expect(button.textContent).toBe("F8");
  });
});

describe("mute hotkey", () => {
  it("waits past Shift alone; Ctrl+Alt+K is stored with its label", () => {
    render(<VoiceHotkeySection kind="mute" />);
    const button = screen.getByRole("button", { name: "Ctrl+Shift+M" });
    fireEvent.click(button);
    key("ShiftLeft", { shiftKey: true });
    expect(button.textContent).toBe("Press a combination…");
    key("KeyK", { ctrlKey: true, altKey: true });
    expect(getVoiceHotkeys().mute).toMatchObject({
      key: "KeyK",
      ctrl: true,
      alt: true,
      shift: false,
      keyLabel: "Ctrl+Alt+K",
    });
    expect(button.textContent).toBe("Ctrl+Alt+K");
  });
});

describe("call encryption", () => {
  it("without insertable streams the switch shows off and cannot be changed, whatever is stored", () => {
    updateE2eeSettings({ enabled: true });
    render(<CallE2eeSection />);
    const box = screen.getByRole("checkbox");
    expect((box as HTMLInputElement).checked).toBe(false);
    expect((box as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText(/doesn't support Insertable Streams/)).toBeTruthy();
  });
});

describe("soundboard summary", () => {
  const s = (category: string | null, hotkey: string | null) => ({ category, hotkey }) as SoundboardSound;
  it("counts uncategorized sounds as one category", () => {
    expect(soundboardCounts([s(null, null), s(null, "KeyQ"), s("Memes", null), s("Memes", "F5")])).toEqual({
      sounds: 4,
      categories: 2,
      hotkeys: 2,
    });
  });
});
