// The desktop program's screen share as a track fed frame by frame: the native capture hands each
// JPEG to a frame outlet of the shell, a worker reads them from there as raw bytes, decodes them
// and writes them into the track's generator. Nothing of it passes the page's thread or its
// bridge. This is the worker's part, apart from the engine's objects so that its bounds can be
// tested.

/** What each frame begins with (the program's screen_capture.hpp): sizes, capture time. */
export const frameHeadBytes = 16;

export interface FrameHead {
  width: number;
  height: number;
  /** Wall-clock milliseconds since 1970 when the program took the picture. */
  capturedMs: number;
}

/** The head of a frame and its JPEG; null for a body too short to be one. */
export function readFrame(body: ArrayBuffer): { head: FrameHead; jpeg: Uint8Array } | null {
  if (body.byteLength <= frameHeadBytes) return null;
  const view = new DataView(body);
  return {
    head: {
      width: view.getUint32(0, true),
      height: view.getUint32(4, true),
      capturedMs: view.getFloat64(8, true),
    },
    jpeg: new Uint8Array(body, frameHeadBytes),
  };
}

/**
 * The frames of one stream of an outlet, from its response read as text whose every character
 * is a byte (the "x-user-defined" charset, since a request of the program's own addresses gives
 * its body whole only at its end, and as text while it comes): each frame's length (u32,
 * little-endian), then its bytes.
 */
export class FrameStreamParser {
  private offset = 0;
  private length = -1;

  constructor(private readonly onFrame: (body: ArrayBuffer) => void) {}

  /** The response's text so far; hands on each frame it completes. */
  take(text: string): void {
    for (;;) {
      if (this.length < 0) {
        if (text.length - this.offset < 4) return;
        let length = 0;
        for (let i = 3; i >= 0; i--) length = length * 256 + (text.charCodeAt(this.offset + i) & 0xff);
        this.length = length;
        this.offset += 4;
      }
      if (text.length - this.offset < this.length) return;
      const bytes = new Uint8Array(this.length);
      for (let i = 0; i < bytes.length; i++) bytes[i] = text.charCodeAt(this.offset + i) & 0xff;
      this.offset += this.length;
      this.length = -1;
      this.onFrame(bytes.buffer);
    }
  }
}

/**
 * Streams a page keeps open at once. The program puts each frame into the one that had a frame
 * the longest time ago: the engine hands a response's new bytes to the page at most every 50 ms,
 * so one stream at 30 frames a second gave them in pairs. Three keep each stream's frames 100 ms
 * apart, and still 66 ms while one that ended (after a couple of megabytes, so that what a
 * response holds stays small) waits for the request that takes its place.
 */
export const streamsAtOnce = 3;

/**
 * How often the open streams are looked at besides their events. A response shows its bytes as
 * they come, but its events come at most every 50 ms: a frame whose bytes came in two pieces
 * waited for the next event, up to 50 ms, and overtook or was overtaken by the frames of the
 * other streams (the later of two is written, the earlier then goes).
 */
export const pollEveryMs = 4;

export interface FrameStream {
  /** Hands each frame on as it completes; true when the stream ended, false when it failed. */
  done: Promise<boolean>;
  abort(): void;
  /** Hands on the frames completed since the last look. */
  poll(): void;
}

/**
 * Reads an outlet's frames through `streamsAtOnce` streams, opening another as one ends and
 * looking at them every `pollEveryMs`, until one fails (the outlet has closed) or `stop` is
 * called.
 */
export function readFrameStreams(
  open: (onFrame: (body: ArrayBuffer) => void) => FrameStream,
  onFrame: (body: ArrayBuffer) => void,
) {
  const streams = new Set<FrameStream>();
  let stopped = false;
  let finish: () => void = () => undefined;
  const done = new Promise<void>((resolve) => (finish = resolve));
  const polling = setInterval(() => {
    for (const stream of streams) stream.poll();
  }, pollEveryMs);
  const stop = () => {
    if (stopped) return;
    stopped = true;
    clearInterval(polling);
    for (const stream of streams) stream.abort();
    finish();
  };
  const start = () => {
    if (stopped) return;
    const stream = open((body) => {
      if (!stopped) onFrame(body);
    });
    streams.add(stream);
    void stream.done.then((ended) => {
      streams.delete(stream);
      if (ended) start();
      else stop();
    });
  };
  for (let i = 0; i < streamsAtOnce; i++) start();
  return { done, stop };
}

export interface FramePumpDeps<Frame> {
  /** Decodes the JPEG into a frame stamped `timestampUs`. */
  decode(jpeg: Uint8Array, timestampUs: number): Promise<Frame>;
  /** Whether the track takes a frame now; a frame it would have to queue is dropped. */
  ready(): boolean;
  write(frame: Frame): void;
  discard(frame: Frame): void;
  /** After the first frame was written, with its head. */
  first?(head: FrameHead): void;
  warn?(message: string, err?: unknown): void;
  /** Wall-clock milliseconds, as the frames' capture times count them. */
  now?(): number;
}

/** Counts since the start; times and bytes are sums over the frames counted. */
export interface FramePumpStats {
  /** Frames that came from the program. */
  fetched: number;
  written: number;
  /** Frames not decoded for want of room, or decoded too late or when the track had no room. */
  dropped: number;
  /** Of the frames that came. */
  bytes: number;
  /** From a frame's coming to its decoded picture, of the written frames. */
  decodeMs: number;
  /** From the capture to the write into the track, of the written frames. */
  ageMs: number;
}

/** Decodes run on the engine's own threads; this many at once keep the cores busy, no more. */
export const decodesAtOnce = 2;

/**
 * The least time between two writes into the track. The encoder lets a frame go that comes
 * while the one before still waits for it, and so does its frame-rate limiter when two come a
 * few milliseconds apart (it goes by when they came, not by their stamps): a frame that came
 * close after another waits until then. Far below a capture's 33 ms (or 17 ms at 60 a second).
 */
export const writeGapMs = 12;

/**
 * Decodes and writes the frames handed to `push`. At most `decodesAtOnce` frames decode and one
 * waits for room, a newer one taking its place, so a slow page takes fewer frames rather than
 * queueing them. Frames are written in capture order: a later one whose decode finished first
 * waits for the earlier one (a few milliseconds) rather than making it go, since frames that
 * came close together would otherwise lose one of each pair. One that came after a newer one
 * was written goes. Writes are `writeGapMs` apart at least; of frames that wait for their turn
 * only the newest stays. `drain` waits for the decodes under way.
 */
export function pumpFrames<Frame>(deps: FramePumpDeps<Frame>) {
  const stats: FramePumpStats = { fetched: 0, written: 0, dropped: 0, bytes: 0, decodeMs: 0, ageMs: 0 };
  const now = deps.now ?? Date.now;
  let stopped = false;
  let newest = -Infinity;
  let origin: number | undefined;
  let waiting: { body: ArrayBuffer; at: number } | null = null;
  const decoding = new Set<Promise<void>>();
  // The decodes under way in the order they began, each with its picture once it is there.
  const inOrder: { head: FrameHead; cameAt: number; frame?: Frame; failed?: true }[] = [];
  let lastWriteAt = -Infinity;
  let turn: ReturnType<typeof setTimeout> | undefined;
  const writeReady = () => {
    while (inOrder.length > 0) {
      const next = inOrder[0]!;
      if (next.frame === undefined && !next.failed) return;
      const wait = lastWriteAt + writeGapMs - now();
      if (next.frame !== undefined && wait > 0 && !stopped) {
        // A newer picture waits behind it: that one takes the turn.
        if (inOrder[1]?.frame === undefined) {
          turn ??= setTimeout(() => {
            turn = undefined;
            writeReady();
          }, wait);
          return;
        }
        stats.dropped += 1;
        deps.discard(next.frame);
        inOrder.shift();
        continue;
      }
      inOrder.shift();
      if (next.frame !== undefined && settle(next.head, next.frame, next.cameAt)) lastWriteAt = now();
    }
  };

  /** Writes the frame, or lets it go; whether it was written. */
  const settle = (head: FrameHead, frame: Frame, cameAt: number): boolean => {
    if (stopped || head.capturedMs <= newest || !deps.ready()) {
      stats.dropped += 1;
      deps.discard(frame);
      return false;
    }
    const firstOne = stats.written === 0;
    newest = head.capturedMs;
    deps.write(frame);
    const at = now();
    stats.written += 1;
    stats.decodeMs += at - cameAt;
    stats.ageMs += at - head.capturedMs;
    if (firstOne) deps.first?.(head);
    return true;
  };

  const decode = (body: ArrayBuffer, cameAt: number) => {
    const frame = readFrame(body);
    if (!frame) {
      deps.warn?.("screen-share: a frame of the program is too short");
      return;
    }
    origin ??= frame.head.capturedMs;
    const place: (typeof inOrder)[number] = { head: frame.head, cameAt };
    inOrder.push(place);
    const job: Promise<void> = deps
      .decode(frame.jpeg, Math.round((frame.head.capturedMs - origin) * 1000))
      .then(
        (decoded) => {
          place.frame = decoded;
          writeReady();
        },
        (err: unknown) => {
          stats.dropped += 1;
          place.failed = true;
          writeReady();
          deps.warn?.("screen-share: a frame could not be decoded", err);
        },
      )
      .finally(() => {
        decoding.delete(job);
        const next = waiting;
        waiting = null;
        if (next && !stopped) decode(next.body, next.at);
      });
    decoding.add(job);
  };

  return {
    stats,
    push(body: ArrayBuffer) {
      if (stopped) return;
      stats.fetched += 1;
      stats.bytes += body.byteLength;
      const at = now();
      if (decoding.size < decodesAtOnce) {
        decode(body, at);
        return;
      }
      if (waiting) stats.dropped += 1;
      waiting = { body, at };
    },
    stop() {
      stopped = true;
      if (waiting) stats.dropped += 1;
      waiting = null;
      clearTimeout(turn);
      turn = undefined;
      writeReady();
    },
    async drain() {
      while (decoding.size > 0) await Promise.allSettled([...decoding]);
    },
  };
}
