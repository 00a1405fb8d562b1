import { describe, expect, it } from "vitest";
import { FramePump, nativeCaptureBox, type CaptureFrame, type FrameSink } from "./nativeDisplayCapture";

// The pump between the native capture's frames and the canvas: with decodes that finish only
// when the test says so, it shows which frames are drawn, dropped or thrown away.

const frame = (n: number, width = 640): CaptureFrame => ({
  captureId: 1,
  width,
  height: 360,
  jpegBase64: String(n),
});

function recordingSink() {
  const decodes: { n: number; resolve: () => void; reject: (e: Error) => void }[] = [];
  const drawn: string[] = [];
  const discarded: number[] = [];
  const sink: FrameSink<number> = {
    decode: (f) =>
      new Promise<number>((resolve, reject) => {
        const n = Number(f.jpegBase64);
        decodes.push({ n, resolve: () => resolve(n), reject });
      }),
    draw: (image, width, height) => drawn.push(`${image}@${width}x${height}`),
    discard: (image) => discarded.push(image),
  };
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { sink, decodes, drawn, discarded, settle };
}

describe("FramePump", () => {
  it("draws the newest frame that came during a decode and drops the ones between", async () => {
    const r = recordingSink();
    const pump = new FramePump(r.sink);
    pump.push(frame(1));
    pump.push(frame(2));
    pump.push(frame(3, 1280));
    expect(r.decodes.map((d) => d.n)).toEqual([1]);
    r.decodes[0]!.resolve();
    await r.settle();
    expect(r.decodes.map((d) => d.n)).toEqual([1, 3]);
    r.decodes[1]!.resolve();
    await r.settle();
    expect(r.drawn).toEqual(["1@640x360", "3@1280x360"]);
    expect(r.discarded).toEqual([1, 3]);
  });

  it("announces the first drawn frame once", async () => {
    const r = recordingSink();
    const pump = new FramePump(r.sink);
    let firsts = 0;
    void pump.first.then(() => firsts++);
    pump.push(frame(1));
    r.decodes[0]!.reject(new Error("bad jpeg"));
    await r.settle();
    expect(firsts).toBe(0);
    pump.push(frame(2));
    r.decodes[1]!.resolve();
    await r.settle();
    pump.push(frame(3));
    r.decodes[2]!.resolve();
    await r.settle();
    expect(firsts).toBe(1);
    expect(r.drawn).toEqual(["2@640x360", "3@640x360"]);
  });

  it("after stop draws nothing: the frame in decode is thrown away and later ones ignored", async () => {
    const r = recordingSink();
    const pump = new FramePump(r.sink);
    pump.push(frame(1));
    pump.push(frame(2));
    pump.stop();
    pump.push(frame(3));
    r.decodes[0]!.resolve();
    await r.settle();
    expect(r.decodes.map((d) => d.n)).toEqual([1]);
    expect(r.drawn).toEqual([]);
    expect(r.discarded).toEqual([1]);
  });
});

describe("nativeCaptureBox", () => {
  it.each([
    ["auto", { width: 3840, height: 2160, frameRate: 60 }, { width: 1920, height: 1080, frameRate: 15 }],
    ["720p30", { width: 1280, height: 720, frameRate: 30 }, { width: 1280, height: 720, frameRate: 15 }],
    ["small and slow", { width: 640, height: 360, frameRate: 5 }, { width: 640, height: 360, frameRate: 5 }],
  ])("%s stays within what the bridge carries", (_name, requested, expected) => {
    expect(nativeCaptureBox(requested)).toEqual(expected);
  });
});
