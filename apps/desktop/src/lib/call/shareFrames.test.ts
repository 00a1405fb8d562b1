import { describe, expect, it } from "vitest";
import { decodesAtOnce, fetchesAtOnce, frameHeadBytes, pumpFrames, readFrame } from "./shareFrames";

// The worker's pump between the program's frame outlet and the share's track: with fetches and
// decodes that finish only when the test says so, it shows what is asked for, written and dropped.

/** A fetched frame as the program makes it: head (width, height, capture time), then the JPEG. */
function body(n: number, width = 1920, height = 1080): ArrayBuffer {
  const buffer = new ArrayBuffer(frameHeadBytes + 4);
  const view = new DataView(buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setFloat64(8, 1_700_000_000_000 + n * 33.3, true);
  view.setUint32(frameHeadBytes, n, true);
  return buffer;
}

function harness({ ready = (): boolean => true } = {}) {
  const fetches: ((value: ArrayBuffer | null) => void)[] = [];
  const decodes: { n: number; timestamp: number; resolve: () => void; reject: () => void }[] = [];
  const written: number[] = [];
  const discarded: number[] = [];
  const firsts: number[] = [];
  const pump = pumpFrames<number>({
    fetch: () => new Promise((resolve) => fetches.push(resolve)),
    decode: (jpeg, timestamp) =>
      new Promise((resolve, reject) => {
        const n = new DataView(jpeg.buffer, jpeg.byteOffset).getUint32(0, true);
        decodes.push({
          n,
          timestamp,
          resolve: () => resolve(n),
          reject: () => reject(new Error("bad jpeg")),
        });
      }),
    ready,
    write: (frame) => written.push(frame),
    discard: (frame) => discarded.push(frame),
    first: (head) => firsts.push(head.width),
  });
  const settle = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  return { pump, fetches, decodes, written, discarded, firsts, settle };
}

describe("readFrame", () => {
  it("reads the head the program writes and leaves the JPEG after it", () => {
    const frame = readFrame(body(7, 1728, 1080));
    expect(frame?.head).toEqual({ width: 1728, height: 1080, capturedMs: 1_700_000_000_000 + 7 * 33.3 });
    expect(Array.from(frame!.jpeg)).toEqual([7, 0, 0, 0]);
    expect(readFrame(new ArrayBuffer(frameHeadBytes))).toBeNull();
  });
});

describe("pumpFrames", () => {
  it("keeps three fetches waiting and at most two decodes, and writes in capture order", async () => {
    const h = harness();
    expect(fetchesAtOnce).toBe(3);
    expect(decodesAtOnce).toBe(2);
    expect(h.fetches).toHaveLength(3);
    h.fetches[0]!(body(1));
    await h.settle();
    expect(h.fetches).toHaveLength(4);
    h.fetches[1]!(body(2));
    await h.settle();
    // Two decode; the third frame is fetched but waits for room, and no fetch takes its place.
    h.fetches[2]!(body(3));
    await h.settle();
    expect(h.decodes.map((d) => d.n)).toEqual([1, 2]);
    expect(h.fetches).toHaveLength(5);
    // The second finishes first: it is written, the third decodes and a fetch takes its place;
    // the first, older, then goes.
    h.decodes[1]!.resolve();
    await h.settle();
    expect(h.decodes.map((d) => d.n)).toEqual([1, 2, 3]);
    expect(h.fetches).toHaveLength(6);
    h.decodes[0]!.resolve();
    h.decodes[2]!.resolve();
    await h.settle();
    expect(h.written).toEqual([2, 3]);
    expect(h.discarded).toEqual([1]);
    expect(h.firsts).toEqual([1920]);
    // Stamps count from the first frame, in microseconds.
    expect(h.decodes.map((d) => d.timestamp)).toEqual([0, 33_300, 66_600]);
    h.pump.stop();
    await h.pump.done;
  });

  it("drops what the track cannot take now, and goes on past a frame that does not decode", async () => {
    let room = false;
    const h = harness({ ready: () => room });
    h.fetches[0]!(body(1));
    await h.settle();
    h.decodes[0]!.resolve();
    await h.settle();
    expect(h.written).toEqual([]);
    expect(h.discarded).toEqual([1]);
    room = true;
    h.fetches[1]!(body(2));
    await h.settle();
    h.decodes[1]!.reject();
    h.fetches[2]!(body(3));
    await h.settle();
    h.decodes[2]!.resolve();
    await h.settle();
    expect(h.written).toEqual([3]);
    expect(h.pump.stats).toMatchObject({
      fetched: 3,
      written: 1,
      dropped: 1,
      bytes: 3 * (frameHeadBytes + 4),
    });
    h.pump.stop();
    await h.pump.done;
  });

  it("ends when the outlet closes, writing what still decodes, and nothing after stop", async () => {
    const h = harness();
    h.fetches[0]!(body(1));
    await h.settle();
    h.fetches[1]!(null);
    await h.settle();
    expect(h.fetches).toHaveLength(4);
    h.decodes[0]!.resolve();
    await h.pump.done;
    expect(h.written).toEqual([1]);

    const s = harness();
    s.fetches[0]!(body(1));
    await s.settle();
    s.pump.stop();
    s.decodes[0]!.resolve();
    await s.pump.done;
    expect(s.written).toEqual([]);
    expect(s.discarded).toEqual([1]);
    expect(s.fetches).toHaveLength(4);
  });
});
