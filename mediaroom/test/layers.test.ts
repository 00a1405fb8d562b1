import { describe, expect, it } from "vitest";
import { flowingWindowMs, selectLayer, startsKeyFrame } from "../src/layers.js";

describe("selectLayer", () => {
  const now = 10_000;
  const fresh = now - 10;
  const stale = now - flowingWindowMs - 1;
  it.each([
    [
      "the best of three flowing rid layers",
      [
        ["q", fresh],
        ["h", fresh],
        ["f", fresh],
      ],
      "f",
    ],
    [
      "the best that still flows",
      [
        ["q", fresh],
        ["h", fresh],
        ["f", stale],
      ],
      "h",
    ],
    [
      "only the low one flows",
      [
        ["q", fresh],
        ["h", stale],
        ["f", stale],
      ],
      "q",
    ],
    ["a track without rid layers", [["", fresh]], ""],
    [
      "nothing flows",
      [
        ["q", stale],
        ["f", stale],
      ],
      undefined,
    ],
    ["no layers at all", [], undefined],
  ] as [string, [string, number][], string | undefined][])("%s", (_name, layers, expected) => {
    expect(
      selectLayer(
        layers.map(([rid, lastPacketAt]) => ({ rid, lastPacketAt })),
        now,
      ),
    ).toBe(expected);
  });
});

describe("startsKeyFrame", () => {
  const bytes = (...b: number[]) => Uint8Array.from(b);
  it.each([
    // VP8: S=1 PID=0, then the payload header whose lowest bit is 0 on a key frame.
    ["vp8 key frame", "video/VP8", bytes(0x10, 0x00), true],
    ["vp8 inter frame", "video/VP8", bytes(0x10, 0x01), false],
    ["vp8 continuation", "video/VP8", bytes(0x00, 0x00), false],
    ["vp8 key frame after a 15-bit picture id", "video/VP8", bytes(0x90, 0x80, 0x81, 0x23, 0x00), true],
    ["vp8 inter frame after picture id and tl0", "video/VP8", bytes(0x90, 0xc0, 0x12, 0x05, 0x01), false],
    // VP9: I P L F B E V Z; a key picture has P=0 and B=1, and starts at spatial layer 0.
    ["vp9 key picture start", "video/VP9", bytes(0x08), true],
    ["vp9 predicted picture", "video/VP9", bytes(0x48), false],
    ["vp9 not the start of a frame", "video/VP9", bytes(0x00), false],
    ["vp9 key picture, spatial layer 0", "video/VP9", bytes(0xa8, 0x81, 0x01, 0x00), true],
    ["vp9 key picture, spatial layer 1", "video/VP9", bytes(0xa8, 0x81, 0x01, 0x02), false],
    ["empty payload", "video/VP9", bytes(), false],
    ["audio is always a place to start", "audio/opus", bytes(0xff), true],
  ])("%s", (_name, codec, payload, expected) => {
    expect(startsKeyFrame(codec, payload)).toBe(expected);
  });
});
