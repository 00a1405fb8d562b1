import { describe, expect, it } from "vitest";
import { nativeCaptureBox } from "./nativeDisplayCapture";

describe("nativeCaptureBox", () => {
  it.each([
    ["auto", { width: 3840, height: 2160, frameRate: 60 }, { width: 1920, height: 1080, frameRate: 30 }],
    ["720p30", { width: 1280, height: 720, frameRate: 30 }, { width: 1280, height: 720, frameRate: 30 }],
    ["small and slow", { width: 640, height: 360, frameRate: 5 }, { width: 640, height: 360, frameRate: 5 }],
  ])("%s stays within what the native path carries", (_name, requested, expected) => {
    expect(nativeCaptureBox(requested)).toEqual(expected);
  });
});
