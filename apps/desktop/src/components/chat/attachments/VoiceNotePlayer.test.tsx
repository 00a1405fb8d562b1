import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../../lib/i18n";
import { VoiceNotePlayer } from "./VoiceNotePlayer";

// The note is loaded already; jsdom has no audio decoding, so the length must come from the audio
// element itself, as for a recording without a duration header. Real playback runs in the browser suite.
vi.mock("./loadAttachment", () => ({
  useAttachment: () => ({ state: "ready", blob: note }),
}));
const note = new Blob([new Uint8Array(16)], { type: "audio/webm" });
const handle = {
  id: "a1",
  storagePath: "c/a1.bin",
  mimeType: "audio/webm",
  sizeBytes: 16,
  keyB64: "k",
  nonceB64: "n",
};

beforeAll(async () => {
  await initI18n("de");
});

function audioWithDuration(element: HTMLAudioElement, duration: number) {
  Object.defineProperty(element, "duration", { value: duration, configurable: true });
}

async function player() {
  render(<VoiceNotePlayer handle={handle} />);
  await act(async () => undefined);
  const audio = document.querySelector("audio")!;
  const slider = screen.getByRole("slider", { name: "Position" });
  slider.getBoundingClientRect = () => ({ left: 100, width: 200 }) as DOMRect;
  return { audio, slider, time: () => document.querySelector("[data-voice-time]")!.textContent };
}

describe("voice-note player", () => {
  it("finds the length of a recording without one by seeking far and back", async () => {
    vi.useFakeTimers();
    const { audio, time } = await player();
    audioWithDuration(audio, Infinity);
    fireEvent.loadedMetadata(audio);
    expect(audio.currentTime).toBe(1_000_000_000);
    act(() => void vi.runAllTimers());
    expect(audio.currentTime).toBe(0);
    expect(time()).toBe("0:00");
    audioWithDuration(audio, 7.4);
    fireEvent.durationChange(audio);
    expect(time()).toBe("0:07");
    vi.useRealTimers();
  });

  it.each([
    ["the right half of a 10-second note seeks past 5 s", 10, 250, 7.5],
    ["a click beyond the end seeks to the end", 10, 400, 10],
    ["nothing happens while the length is unknown", 0, 250, 0],
  ])("%s", async (_name, duration, clientX, expected) => {
    const { audio, slider } = await player();
    if (duration > 0) {
      audioWithDuration(audio, duration);
      fireEvent.loadedMetadata(audio);
    }
    fireEvent.click(slider, { clientX });
    expect(audio.currentTime).toBe(expected);
  });
});
