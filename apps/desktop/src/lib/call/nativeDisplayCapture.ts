import { i18next } from "../i18n";
import { Channel, invoke } from "../shell";
import { decodeBase64Bytes } from "./systemAudio";

// Screen sharing inside the desktop program. Its web view cannot be told which screen or window
// to capture, so the program's picker chooses a source, the native capture streams it as JPEG
// frames, and the frames are drawn into a canvas whose stream the call publishes.

export interface PickedSource {
  id: string;
  kind: "screen" | "window";
  name: string;
}

export interface CaptureFrame {
  captureId: number;
  width: number;
  height: number;
  jpegBase64: string;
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

/** Where decoded frames go; the canvas in the program, a recorder in tests. */
export interface FrameSink<Image> {
  decode(frame: CaptureFrame): Promise<Image>;
  draw(image: Image, width: number, height: number): void;
  discard(image: Image): void;
}

/**
 * Draws the newest frame only: one decode at a time, and a frame that comes while one decodes
 * replaces the one waiting, so a slow page drops frames instead of queueing them.
 */
export class FramePump<Image> {
  private decoding = false;
  private waiting: CaptureFrame | null = null;
  private stopped = false;
  private firstDrawn: (() => void) | null = null;
  readonly first: Promise<void>;

  constructor(private readonly sink: FrameSink<Image>) {
    this.first = new Promise((resolve) => (this.firstDrawn = resolve));
  }

  push(frame: CaptureFrame): void {
    if (this.stopped) return;
    if (this.decoding) {
      this.waiting = frame;
      return;
    }
    void this.run(frame);
  }

  stop(): void {
    this.stopped = true;
    this.waiting = null;
  }

  private async run(frame: CaptureFrame): Promise<void> {
    this.decoding = true;
    let next: CaptureFrame | null = frame;
    while (next && !this.stopped) {
      const current: CaptureFrame = next;
      this.waiting = null;
      try {
        const image = await this.sink.decode(current);
        if (this.stopped) {
          this.sink.discard(image);
        } else {
          this.sink.draw(image, current.width, current.height);
          this.sink.discard(image);
          this.firstDrawn?.();
          this.firstDrawn = null;
        }
      } catch (err) {
        console.warn("screen-share: a native frame could not be decoded", err);
      }
      next = this.waiting;
    }
    this.decoding = false;
  }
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
// Every frame crosses the page bridge as base64 JPEG and is decoded on the page's thread: beyond
// this the page falls behind the stream and the bridge gives the channel up.
export const nativeCaptureLimit: CaptureBox = { width: 1920, height: 1080, frameRate: 15 };

/** The request as the native path can carry it. */
export function nativeCaptureBox(box: CaptureBox): CaptureBox {
  return {
    width: Math.min(box.width, nativeCaptureLimit.width),
    height: Math.min(box.height, nativeCaptureLimit.height),
    frameRate: Math.min(box.frameRate, nativeCaptureLimit.frameRate),
  };
}

function canvasSink(canvas: HTMLCanvasElement): FrameSink<ImageBitmap> {
  const context = canvas.getContext("2d");
  if (!context) throw new Error("screen-share: no 2d canvas");
  return {
    decode: (frame) =>
      createImageBitmap(new Blob([decodeBase64Bytes(frame.jpegBase64)], { type: "image/jpeg" })),
    draw(image, width, height) {
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      context.drawImage(image, 0, 0, width, height);
    },
    discard: (image) => image.close(),
  };
}

/**
 * Starts the native capture of the source and answers a video track of it once the first frame
 * is drawn (so the call sees the real size from the start). The track's stop() ends the native
 * capture; when the capture ends by itself (the window closed), the track reports "ended".
 */
export async function startNativeDisplayCapture(
  source: PickedSource,
  requested: CaptureBox,
): Promise<NativeDisplayCapture> {
  const box = nativeCaptureBox(requested);
  const canvas = document.createElement("canvas");
  const pump = new FramePump(canvasSink(canvas));
  const channel = new Channel<CaptureFrame>((frame) => pump.push(frame));
  const stream = canvas.captureStream(box.frameRate);
  const track = stream.getVideoTracks()[0];
  if (!track) throw new Error("screen-share: the canvas gave no video track");
  track.contentHint = "detail";

  const captureId = await invoke<number>("start_screen_capture", {
    sourceId: source.id,
    maxWidth: box.width,
    maxHeight: box.height,
    fps: box.frameRate,
    channel,
  }).catch((err: unknown) => {
    track.stop();
    throw err;
  });

  let stopped: Promise<void> | null = null;
  const stopTrack = track.stop.bind(track);
  const stop = () => {
    stopped ??= (async () => {
      pump.stop();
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
    if (stopped) return;
    void stop();
    track.dispatchEvent(new Event("ended"));
  };

  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<"late">((resolve) => (timer = setTimeout(() => resolve("late"), firstFrameMs)));
  const first = await Promise.race([pump.first.then(() => "drawn" as const), late]);
  clearTimeout(timer);
  if (first === "late") {
    await stop();
    throw new Error(`screen-share: no frame of ${source.id} within ${firstFrameMs} ms`);
  }
  return { track, source, stop };
}
