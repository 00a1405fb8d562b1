// The desktop program's screen share as a track fed frame by frame: the native capture hands each
// JPEG to a frame outlet of the shell, a worker fetches it from there as raw bytes, decodes it and
// writes it into the track's generator. Nothing of it passes the page's thread or its bridge.
// This is the worker's pump, apart from the engine's objects so that its bounds can be tested.

/** What each fetched frame begins with (the program's screen_capture.hpp): sizes, capture time. */
export const frameHeadBytes = 16;

export interface FrameHead {
  width: number;
  height: number;
  /** Wall-clock milliseconds since 1970 when the program took the picture. */
  capturedMs: number;
}

/** The head of a fetched frame and its JPEG; null for a body too short to be one. */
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

export interface FramePumpDeps<Frame> {
  /** The next fetched frame; null once the outlet has closed (the capture ended). */
  fetch(): Promise<ArrayBuffer | null>;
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
  fetched: number;
  written: number;
  dropped: number;
  /** Of the fetched frames. */
  bytes: number;
  /** From the fetch's answer to the decoded frame, of the written frames. */
  decodeMs: number;
  /** From the capture to the write into the track, of the written frames. */
  ageMs: number;
}

/** Decodes run on the engine's own threads; this many at once keep the cores busy, no more. */
export const decodesAtOnce = 2;
/**
 * Fetches that wait at the program at once. Each is answered on the program's window thread,
 * which a call's painting keeps busy: with a few waiting, one turn of it answers them all, and
 * the frames keep their pace. The program keeps one more.
 */
export const fetchesAtOnce = 3;

/**
 * Fetches, decodes and writes frames until the outlet closes or `stop` is called. At most
 * `fetchesAtOnce` fetches wait at the program and `decodesAtOnce` frames decode, so a slow page
 * takes fewer frames rather than queueing them (the program lets the oldest go); frames are
 * written in capture order, a later one's decode that finished first makes the earlier one go.
 */
export function pumpFrames<Frame>(deps: FramePumpDeps<Frame>) {
  const stats: FramePumpStats = { fetched: 0, written: 0, dropped: 0, bytes: 0, decodeMs: 0, ageMs: 0 };
  const now = deps.now ?? Date.now;
  let stopped = false;
  let halt: (value: null) => void = () => undefined;
  const halted = new Promise<null>((resolve) => (halt = resolve));
  let newest = -Infinity;
  let origin: number | undefined;
  const decoding = new Set<Promise<void>>();

  const settle = (head: FrameHead, frame: Frame, fetchedAt: number) => {
    if (stopped || head.capturedMs <= newest || !deps.ready()) {
      stats.dropped += 1;
      deps.discard(frame);
      return;
    }
    const firstOne = stats.written === 0;
    newest = head.capturedMs;
    deps.write(frame);
    const at = now();
    stats.written += 1;
    stats.decodeMs += at - fetchedAt;
    stats.ageMs += at - head.capturedMs;
    if (firstOne) deps.first?.(head);
  };

  const run = async () => {
    // Fetches in flight, each answering with its own key.
    const fetching = new Map<number, Promise<{ key: number; body: ArrayBuffer | null }>>();
    let nextKey = 0;
    const fetchMore = () => {
      while (fetching.size < fetchesAtOnce) {
        const key = nextKey++;
        fetching.set(
          key,
          deps.fetch().then((body) => ({ key, body })),
        );
      }
    };
    fetchMore();
    for (;;) {
      const got = await Promise.race([...fetching.values(), halted]);
      if (stopped || got === null || got.body === null) break;
      fetching.delete(got.key);
      const body = got.body;
      const fetchedAt = now();
      stats.fetched += 1;
      stats.bytes += body.byteLength;
      while (decoding.size >= decodesAtOnce) await Promise.race([...decoding, halted]);
      if (stopped) break;
      // The next fetches wait at the program while this frame decodes.
      fetchMore();
      const frame = readFrame(body);
      if (!frame) {
        deps.warn?.("screen-share: a fetched frame is too short");
        continue;
      }
      origin ??= frame.head.capturedMs;
      const job: Promise<void> = deps
        .decode(frame.jpeg, Math.round((frame.head.capturedMs - origin) * 1000))
        .then(
          (decoded) => settle(frame.head, decoded, fetchedAt),
          (err: unknown) => deps.warn?.("screen-share: a frame could not be decoded", err),
        )
        .finally(() => decoding.delete(job));
      decoding.add(job);
    }
    await Promise.allSettled([...decoding]);
  };

  const done = run();
  return {
    done,
    stats,
    stop() {
      stopped = true;
      halt(null);
    },
  };
}
