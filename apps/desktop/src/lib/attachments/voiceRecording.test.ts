import { describe, expect, it } from "vitest";
import {
  levelBarPercent,
  levelFromBins,
  pickRecorderMime,
  recorderExtension,
  secondsLeft,
  voiceFileName,
} from "./voiceRecording";

describe("recording formats", () => {
  it.each([
    [["audio/webm;codecs=opus", "audio/webm", "audio/mp4"], "audio/webm;codecs=opus"],
    [["audio/ogg;codecs=opus", "audio/mp4"], "audio/ogg;codecs=opus"],
    [["audio/mp4"], "audio/mp4"],
    [[] as string[], undefined],
  ])("with %j picks %j", (supported, picked) => {
    expect(pickRecorderMime((t) => supported.includes(t))).toBe(picked);
  });

  it("picks nothing without a media recorder or when asking throws", () => {
    expect(pickRecorderMime(undefined)).toBeUndefined();
    expect(
      pickRecorderMime(() => {
        throw new Error("x");
      }),
    ).toBeUndefined();
  });

  it.each([
    ["audio/webm;codecs=opus", "webm"],
    ["audio/ogg; codecs=opus", "ogg"],
    ["audio/mp4; codecs=mp4a", "m4a"],
    ["audio/wav", "bin"],
  ])("names %s recordings .%s", (mime, ext) => {
    expect(recorderExtension(mime)).toBe(ext);
    expect(voiceFileName(mime, new Date(Date.UTC(2026, 11, 14, 11, 3, 18, 123)))).toBe(
      `voice-2026-12-14T11-03-18-123Z.${ext}`,
    );
  });
});

describe("the recorder's meter and countdown", () => {
  it.each([
    [[], 0, 4],
    [[0, 0], 0, 4],
    [[255, 255], 1, 100],
    [[51, 51], 0.2, 36],
  ])("bins %j give level %f and a bar of %i %%", (bins, level, percent) => {
    expect(levelFromBins(bins)).toBeCloseTo(level);
    expect(levelBarPercent(levelFromBins(bins))).toBe(percent);
  });

  it("counts down to zero and no further", () => {
    expect([0, 59, 60, 61].map(secondsLeft)).toEqual([60, 1, 0, 0]);
  });
});
