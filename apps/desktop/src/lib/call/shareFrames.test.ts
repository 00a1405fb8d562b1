import { afterEach, describe, expect, it, vi } from "vitest";
import {
  decodesAtOnce,
  frameHeadBytes,
  FrameStreamParser,
  pollEveryMs,
  pumpFrames,
  readFrame,
  readFrameStreams,
  streamsAtOnce,
  writeGapMs,
  type FrameStream,
} from "./shareFrames";

// The worker's part between the program's frame outlet and the share's track: streams parsed in
// pieces as they come, and a pump whose decodes finish only when the test says so, which shows
// what is decoded, written and dropped.

/** A frame as the program makes it: head (width, height, capture time), then the "JPEG". */
function body(n: number, width = 1920, height = 1080): ArrayBuffer {
  const buffer = new ArrayBuffer(frameHeadBytes + 4);
  const view = new DataView(buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setFloat64(8, 1_700_000_000_000 + n * 33.3, true);
  view.setUint32(frameHeadBytes, n, true);
  return buffer;
}

/** A stream's bytes as the response's text shows them: each byte a character, as x-user-defined. */
function streamText(frames: ArrayBuffer[]): string {
  let text = "";
  for (const frame of frames) {
    const bytes = new Uint8Array(frame);
    const length = [0, 8, 16, 24].map((shift) => (bytes.length >>> shift) & 0xff);
    for (const b of [...length, ...bytes]) text += String.fromCharCode(b < 0x80 ? b : 0xf700 + b);
  }
  return text;
}

const nameOf = (frame: ArrayBuffer) => new DataView(frame, frameHeadBytes).getUint32(0, true);

describe("frames of a stream", () => {
  it("reads the head the program writes and leaves the JPEG after it", () => {
    const frame = readFrame(body(7, 1728, 1080));
    expect(frame?.head).toEqual({ width: 1728, height: 1080, capturedMs: 1_700_000_000_000 + 7 * 33.3 });
    expect(Array.from(frame!.jpeg)).toEqual([7, 0, 0, 0]);
    expect(readFrame(new ArrayBuffer(frameHeadBytes))).toBeNull();
  });

  it.each([
    ["whole", [1000]],
    ["a byte at a time", [1]],
    ["split inside lengths and frames", [2, 5, 3, 30, 7]],
  ])("parses frames that come %s, high bytes included", (_name, pieces) => {
    const frames = [body(1), body(0x8090a0b0), body(3, 300 * 256 + 255)];
    const text = streamText(frames);
    const got: ArrayBuffer[] = [];
    const parser = new FrameStreamParser((frame) => got.push(frame));
    let upTo = 0;
    for (let i = 0; upTo < text.length; i++) {
      upTo = Math.min(text.length, upTo + pieces[i % pieces.length]!);
      parser.take(text.slice(0, upTo));
    }
    expect(got.map((f) => new Uint8Array(f))).toEqual(frames.map((f) => new Uint8Array(f)));
  });

  it("keeps three streams open, opens another as one ends, and stops when one fails", async () => {
    const opened: {
      onFrame: (body: ArrayBuffer) => void;
      end: (ended: boolean) => void;
      aborted: boolean;
    }[] = [];
    const open = (onFrame: (body: ArrayBuffer) => void): FrameStream => {
      let end: (ended: boolean) => void = () => undefined;
      const entry = { onFrame, end: (ended: boolean) => end(ended), aborted: false };
      opened.push(entry);
      return {
        done: new Promise((resolve) => (end = resolve)),
        abort: () => (entry.aborted = true),
        poll: () => undefined,
      };
    };
    const got: number[] = [];
    const reading = readFrameStreams(open, (frame) => got.push(nameOf(frame)));
    expect(streamsAtOnce).toBe(3);
    expect(opened).toHaveLength(3);
    // The program puts frames into the open streams in turn.
    opened[0]!.onFrame(body(1));
    opened[1]!.onFrame(body(2));
    opened[0]!.end(true);
    await Promise.resolve();
    await Promise.resolve();
    expect(opened).toHaveLength(4);
    opened[2]!.onFrame(body(3));
    // The outlet closed: its next stream fails, the others are given up.
    opened[3]!.end(false);
    await reading.done;
    expect(opened[1]!.aborted).toBe(true);
    expect(opened[2]!.aborted).toBe(true);
    opened[1]!.onFrame(body(4));
    expect(got).toEqual([1, 2, 3]);
    expect(opened).toHaveLength(4);
  });

  describe("between the responses' events", () => {
    afterEach(() => void vi.useRealTimers());

    it("looks at every open stream each few milliseconds, and no more once stopped", () => {
      vi.useFakeTimers();
      // Streams whose bytes are there while their events wait (the engine's 50 ms between them).
      const texts: string[] = [];
      const parsers: FrameStreamParser[] = [];
      const got: number[] = [];
      let polls = 0;
      const reading = readFrameStreams(
        (onFrame) => {
          const at = texts.push("") - 1;
          parsers.push(new FrameStreamParser(onFrame));
          return {
            done: new Promise<boolean>(() => undefined),
            abort: () => undefined,
            poll: () => {
              polls += 1;
              parsers[at]!.take(texts[at]!);
            },
          };
        },
        (frame) => got.push(nameOf(frame)),
      );
      texts[1] = streamText([body(1)]);
      texts[2] = streamText([body(2)]);
      vi.advanceTimersByTime(pollEveryMs);
      expect(got).toEqual([1, 2]);
      expect(pollEveryMs).toBeLessThanOrEqual(5);
      texts[0] = streamText([body(3)]);
      vi.advanceTimersByTime(pollEveryMs);
      expect(got).toEqual([1, 2, 3]);
      reading.stop();
      const before = polls;
      vi.advanceTimersByTime(10 * pollEveryMs);
      expect(polls).toBe(before);
    });
  });
});

// On fake timers: `settle` lets the microtasks run and then a write's gap pass.
function harness({ ready = (): boolean => true } = {}) {
  vi.useFakeTimers();
  const decodes: { n: number; timestamp: number; resolve: () => void; reject: () => void }[] = [];
  const written: number[] = [];
  const discarded: number[] = [];
  const firsts: number[] = [];
  const pump = pumpFrames<number>({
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
  const settle = async (ms = writeGapMs) => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
    await vi.advanceTimersByTimeAsync(ms);
  };
  return { pump, decodes, written, discarded, firsts, settle };
}

describe("pumpFrames", () => {
  afterEach(() => void vi.useRealTimers());

  it("decodes two at once, keeps the newest one waiting, and writes in capture order", async () => {
    const h = harness();
    expect(decodesAtOnce).toBe(2);
    for (let n = 1; n <= 4; n++) h.pump.push(body(n));
    // Two decode; of the two that came meanwhile the newer waits, the older went.
    expect(h.decodes.map((d) => d.n)).toEqual([1, 2]);
    // The second finishes first: the waiting one decodes, and the second waits for the first
    // rather than making it go (frames come close together: each pair would lose one).
    h.decodes[1]!.resolve();
    await h.settle();
    expect(h.decodes.map((d) => d.n)).toEqual([1, 2, 4]);
    expect(h.written).toEqual([]);
    h.decodes[0]!.resolve();
    await h.settle();
    expect(h.written).toEqual([1, 2]);
    h.decodes[2]!.resolve();
    await h.settle();
    expect(h.written).toEqual([1, 2, 4]);
    expect(h.discarded).toEqual([]);
    expect(h.firsts).toEqual([1920]);
    expect(h.pump.stats).toMatchObject({
      fetched: 4,
      written: 3,
      dropped: 1,
      bytes: 4 * (frameHeadBytes + 4),
    });
    // Stamps count from the first frame, in microseconds.
    expect(h.decodes.map((d) => d.timestamp)).toEqual([0, 33_300, 99_900]);
  });

  it("lets a frame go that came after a newer one, and one that failed holds up none", async () => {
    const h = harness();
    // Streams of the outlet may hand frames on a little out of their capture order.
    h.pump.push(body(2));
    h.pump.push(body(1));
    h.decodes[1]!.resolve();
    h.decodes[0]!.resolve();
    await h.settle();
    expect(h.written).toEqual([2]);
    expect(h.discarded).toEqual([1]);
    h.pump.push(body(3));
    h.pump.push(body(4));
    h.decodes[3]!.resolve();
    await h.settle();
    h.decodes[2]!.reject();
    await h.settle();
    expect(h.written).toEqual([2, 4]);
    expect(h.pump.stats).toMatchObject({ fetched: 4, written: 2, dropped: 2 });
  });

  it("drops what the track cannot take now, and goes on past a frame that does not decode", async () => {
    let room = false;
    const h = harness({ ready: () => room });
    h.pump.push(body(1));
    h.decodes[0]!.resolve();
    await h.settle();
    expect(h.written).toEqual([]);
    expect(h.discarded).toEqual([1]);
    room = true;
    h.pump.push(body(2));
    h.decodes[1]!.reject();
    h.pump.push(body(3));
    await h.settle();
    h.decodes[2]!.resolve();
    await h.settle();
    expect(h.written).toEqual([3]);
    expect(h.pump.stats).toMatchObject({ fetched: 3, written: 1, dropped: 2 });
  });

  it("writes a gap apart at least, and of the frames waiting for their turn keeps the newest", async () => {
    const h = harness();
    const writtenAt: number[] = [];
    const pump = pumpFrames<number>({
      decode: (jpeg) => Promise.resolve(new DataView(jpeg.buffer, jpeg.byteOffset).getUint32(0, true)),
      ready: () => true,
      write: (frame) => {
        h.written.push(frame);
        writtenAt.push(Date.now());
      },
      discard: (frame) => h.discarded.push(frame),
    });
    const start = Date.now();
    // Two that came together: the second waits for its turn instead of reaching the encoder
    // on the first one's heels.
    pump.push(body(1));
    pump.push(body(2));
    await h.settle(0);
    expect(h.written).toEqual([1]);
    await h.settle(writeGapMs - 1);
    expect(h.written).toEqual([1]);
    await h.settle(1);
    expect(h.written).toEqual([1, 2]);
    // One that comes a capture's time later goes at once.
    await h.settle(33 - writeGapMs);
    pump.push(body(3));
    await h.settle(0);
    expect(writtenAt.map((t) => t - start)).toEqual([0, writeGapMs, 33]);
    // Three at once: the first goes, the newest of the other two takes the turn.
    await h.settle(33);
    pump.push(body(4));
    pump.push(body(5));
    await h.settle(0);
    pump.push(body(6));
    await h.settle();
    expect(h.written).toEqual([1, 2, 3, 4, 6]);
    expect(h.discarded).toEqual([5]);
    // Stopping lets a frame that waits for its turn go.
    await h.settle(33);
    pump.push(body(7));
    pump.push(body(8));
    await h.settle(0);
    pump.stop();
    await h.settle();
    expect(h.written).toEqual([1, 2, 3, 4, 6, 7]);
    expect(h.discarded).toEqual([5, 8]);
    expect(pump.stats).toMatchObject({ fetched: 8, written: 6, dropped: 2 });
  });

  it("after stop writes nothing: what decodes is thrown away and later frames ignored", async () => {
    const h = harness();
    h.pump.push(body(1));
    h.pump.push(body(2));
    h.pump.push(body(3));
    h.pump.stop();
    h.pump.push(body(4));
    h.decodes[0]!.resolve();
    h.decodes[1]!.resolve();
    await h.pump.drain();
    expect(h.decodes.map((d) => d.n)).toEqual([1, 2]);
    expect(h.written).toEqual([]);
    expect(h.discarded).toEqual([1, 2]);
  });
});
