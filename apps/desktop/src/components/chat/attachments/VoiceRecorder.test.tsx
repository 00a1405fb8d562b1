import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../../lib/i18n";
import { VoiceRecorder } from "./VoiceRecorder";

// The microphone and the media recorder are the edge: a stream whose tracks note their stop, and a
// recorder that hands over one chunk when stopped. Real recording is proven in the browser suite.
class FakeRecorder {
  static supported = new Set(["audio/webm;codecs=opus"]);
  static isTypeSupported = (type: string) => FakeRecorder.supported.has(type);
  static last: FakeRecorder | null = null;
  state: "inactive" | "recording" = "inactive";
  mimeType: string;
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  chunk = new Blob([new Uint8Array(64)]);
  constructor(_stream: unknown, options?: { mimeType?: string }) {
    this.mimeType = options?.mimeType ?? "";
    FakeRecorder.last = this;
  }
  start() {
    this.state = "recording";
  }
  stop() {
    this.state = "inactive";
    this.ondataavailable?.({ data: this.chunk });
    this.onstop?.();
  }
}

let track: { stop: ReturnType<typeof vi.fn> };
let getUserMedia: ReturnType<typeof vi.fn>;

beforeAll(async () => {
  await initI18n("de");
});

beforeEach(() => {
  vi.useFakeTimers();
  track = { stop: vi.fn() };
  getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }));
  Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
  vi.stubGlobal("MediaRecorder", FakeRecorder);
  FakeRecorder.last = null;
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function startRecording(onComplete: (file: File) => void) {
  render(<VoiceRecorder onComplete={onComplete} />);
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Sprachnachricht aufnehmen" }));
  });
  expect(screen.getByRole("group", { name: "Aufnahme läuft" })).toBeTruthy();
}

describe("voice recorder", () => {
  it("stops by itself at the minute, frees the microphone first and hands over the note", async () => {
    const tracksStoppedAtHandOver: number[] = [];
    const onComplete = vi.fn((_file: File) => {
      tracksStoppedAtHandOver.push(track.stop.mock.calls.length);
    });
    await startRecording(onComplete);
    await act(async () => {
      vi.advanceTimersByTime(59_800);
    });
    expect(onComplete).not.toHaveBeenCalled();
    expect(screen.getByText("0:59")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(400);
    });
    expect(onComplete).toHaveBeenCalledTimes(1);
    const file = onComplete.mock.calls[0]![0];
    expect(file.name).toMatch(/^voice-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.webm$/);
    expect(file.type).toBe("audio/webm;codecs=opus");
    expect(tracksStoppedAtHandOver).toEqual([1]);
    await act(async () => undefined);
    expect(screen.getByRole("button", { name: "Sprachnachricht aufnehmen" })).toBeTruthy();
  });

  it("cancel sends nothing and frees the microphone", async () => {
    const onComplete = vi.fn();
    await startRecording(onComplete);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Aufnahme abbrechen" }));
    });
    expect(onComplete).not.toHaveBeenCalled();
    expect(track.stop).toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Sprachnachricht aufnehmen" })).toBeTruthy();
  });

  it.each([
    ["only MP4", ["audio/mp4"], /\.m4a$/],
    ["only Ogg", ["audio/ogg;codecs=opus"], /\.ogg$/],
  ])("a platform recording %s names the file after it", async (_name, supported, name) => {
    FakeRecorder.supported = new Set(supported);
    const onComplete = vi.fn();
    await startRecording(onComplete);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Aufnahme senden" }));
    });
    expect((onComplete.mock.calls[0]![0] as File).name).toMatch(name);
    FakeRecorder.supported = new Set(["audio/webm;codecs=opus"]);
  });

  it("a refused microphone leaves the recorder idle", async () => {
    getUserMedia.mockRejectedValueOnce(new DOMException("denied", "NotAllowedError"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const onComplete = vi.fn();
    render(<VoiceRecorder onComplete={onComplete} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Sprachnachricht aufnehmen" }));
    });
    expect(warn).toHaveBeenCalledWith("VoiceRecorder.start failed", expect.anything());
    expect(screen.getByRole("button", { name: "Sprachnachricht aufnehmen" })).toBeTruthy();
    expect(FakeRecorder.last).toBeNull();
    warn.mockRestore();
  });
});
