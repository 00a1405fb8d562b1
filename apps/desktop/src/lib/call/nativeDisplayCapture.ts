import { i18next } from "../i18n";
import { Channel, invoke } from "../shell";
import type { FramePumpStats } from "./shareFrames";
import type { ShareFramesReply, ShareFramesStart } from "./shareFramesProtocol";

// Screen sharing inside the desktop program. Its web view cannot be told which screen or window
// to capture, so the program's picker chooses a source and the native capture takes it. Each
// JPEG frame goes to a frame outlet of the shell, where a worker fetches it as raw bytes, decodes
// it and writes it into a track generator: the track the call publishes, fed frame by frame
// without the page's thread, its bridge or a canvas.

export interface PickedSource {
  id: string;
  kind: "screen" | "window";
  name: string;
}

/** The capture's one channel message: where its frames are fetched. */
interface FrameOutletNotice {
  captureId: number;
  frames: string;
}

/** The user closed the picker without choosing, as a refused browser picker reports it. */
export class DisplayCaptureRefused extends Error {
  constructor() {
    super("the user chose no screen or window");
    this.name = "NotAllowedError";
  }
}

/** The program's picker; null when the user cancelled. */
export function pickDisplaySource(): Promise<PickedSource | null> {
  return invoke<PickedSource | null>("plugin:display-picker|pick", {
    texts: {
      title: i18next.t("app:call.picker_title"),
      share: i18next.t("app:call.picker_share"),
      cancel: i18next.t("app:call.picker_cancel"),
      loading: i18next.t("app:call.picker_loading"),
      empty: i18next.t("app:call.picker_empty"),
    },
  });
}

export interface NativeDisplayCapture {
  track: MediaStreamTrack;
  source: PickedSource;
  /** Ends the native capture and the track; twice is once. */
  stop(): Promise<void>;
}

export interface CaptureBox {
  width: number;
  height: number;
  frameRate: number;
}

const firstFrameMs = 10_000;
// What the program captures, encodes and the worker decodes in time, frame after frame.
export const nativeCaptureLimit: CaptureBox = { width: 1920, height: 1080, frameRate: 30 };

/** The request as the native path can carry it. */
export function nativeCaptureBox(box: CaptureBox): CaptureBox {
  return {
    width: Math.min(box.width, nativeCaptureLimit.width),
    height: Math.min(box.height, nativeCaptureLimit.height),
    frameRate: Math.min(box.frameRate, nativeCaptureLimit.frameRate),
  };
}

let latestStats: FramePumpStats | null = null;

/** What the newest share's frame worker counted so far (for the benchmarks); null before one. */
export const nativeShareFrameStats = (): FramePumpStats | null => latestStats;

// The engine's track generator; the DOM types do not name it yet.
type TrackGenerator = new (init: { kind: "video" }) => MediaStreamTrack & {
  writable: WritableStream<VideoFrame>;
};

/**
 * Starts the native capture of the source and answers a video track of it once the first frame
 * is in it (so the call sees the real size from the start). The track's stop() ends the native
 * capture; when the capture ends by itself (the window closed), the track reports "ended".
 */
export async function startNativeDisplayCapture(
  source: PickedSource,
  requested: CaptureBox,
): Promise<NativeDisplayCapture> {
  const Generator = (globalThis as { MediaStreamTrackGenerator?: TrackGenerator }).MediaStreamTrackGenerator;
  if (!Generator) throw new Error("screen-share: this web view makes no track of frames");
  const box = nativeCaptureBox(requested);
  const track = new Generator({ kind: "video" });
  track.contentHint = "detail";
  const worker = new Worker(new URL("../../workers/shareFramesWorker.ts", import.meta.url), {
    type: "module",
  });
  let failed: (err: Error) => void = () => undefined;
  const first = new Promise<void>((resolve, reject) => {
    failed = reject;
    worker.onmessage = ({ data }: MessageEvent<ShareFramesReply>) => {
      if (data.type === "first") resolve();
      else if (data.type === "stats") latestStats = data.stats;
      else reject(new Error(`screen-share: the frames of ${source.id} ended before the first`));
    };
    worker.onerror = (e) => reject(new Error(e.message || "screen-share: the frame worker did not start"));
  });
  first.catch(() => undefined); // awaited below, unless the start fails first
  let outletAt: (path: string) => void = () => undefined;
  const outlet = new Promise<string>((resolve) => (outletAt = resolve));
  const channel = new Channel<FrameOutletNotice>((notice) => {
    if (typeof notice.frames === "string") outletAt(notice.frames);
  });

  const captureId = await invoke<number>("start_screen_capture", {
    sourceId: source.id,
    maxWidth: box.width,
    maxHeight: box.height,
    fps: box.frameRate,
    channel,
    fetchFrames: true,
  }).catch((err: unknown) => {
    worker.terminate();
    track.stop();
    throw err;
  });

  let stopped: Promise<void> | null = null;
  const stopTrack = track.stop.bind(track);
  const stop = () => {
    stopped ??= (async () => {
      worker.terminate();
      stopTrack();
      await invoke("stop_screen_capture", { captureId }).catch((err: unknown) =>
        console.warn("stop_screen_capture failed", err),
      );
    })();
    return stopped;
  };
  // Whoever stops the track (the call unpublishing it, leaving the room) ends the capture too.
  track.stop = () => void stop();
  channel.onend = () => {
    failed(new Error(`screen-share: the capture of ${source.id} ended before its first frame`));
    if (stopped) return;
    void stop();
    track.dispatchEvent(new Event("ended"));
  };

  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>(
    (_resolve, reject) =>
      (timer = setTimeout(
        () => reject(new Error(`screen-share: no frame of ${source.id} within ${firstFrameMs} ms`)),
        firstFrameMs,
      )),
  );
  try {
    const address = new URL(await Promise.race([outlet, late]), self.location.href).href;
    const start: ShareFramesStart = { frames: address, out: track.writable };
    worker.postMessage(start, [track.writable] as unknown as Transferable[]);
    await Promise.race([first, late]);
  } catch (err) {
    await stop();
    throw err;
  } finally {
    clearTimeout(timer);
  }
  return { track, source, stop };
}
