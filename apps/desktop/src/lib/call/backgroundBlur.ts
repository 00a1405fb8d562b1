import type {
  LocalParticipant,
  LocalVideoTrack,
  ProcessorOptions,
  Track,
  TrackProcessor,
} from "livekit-client";
import type { BlurWorkerReply, BlurWorkerStart } from "./blurWorkerProtocol";
import { sources } from "./libraryNames";

// Background blur of the own camera. The frames go through a worker that segments and blurs
// them, so the page's thread never waits on the segmenter: on a machine without graphics
// acceleration its first frame alone took longer than the media server waits for a ping, and the
// call dropped. The worker's runtime and the person segmenter are served with the page under
// /mediapipe/; nothing comes from elsewhere.

// The frame streams of the engines that have them (the desktop program's web view among them);
// the DOM types do not name them yet.
interface FrameStreams {
  MediaStreamTrackProcessor?: new (init: { track: MediaStreamTrack; maxBufferSize?: number }) => {
    readable: ReadableStream<VideoFrame>;
  };
  MediaStreamTrackGenerator?: new (init: { kind: "video" }) => MediaStreamTrack & {
    writable: WritableStream<VideoFrame>;
  };
}

const assetUrl = (name: string) =>
  new URL(`${import.meta.env.BASE_URL}mediapipe/${name}`, self.location.href).href;

class WorkerBlur implements TrackProcessor<Track.Kind.Video> {
  readonly name = "background-blur";
  processedTrack?: MediaStreamTrack;
  private worker?: Worker;

  // Never throws: the library gives up a new camera's capture on a processor that fails to start
  // without stopping it. A blur that cannot start leaves the camera as it came, with a warning.
  async init(opts: ProcessorOptions<Track.Kind.Video>): Promise<void> {
    try {
      await this.start(opts);
    } catch (err) {
      console.warn("applyBackgroundBlur failed", err);
    }
  }

  private async start({ track }: ProcessorOptions<Track.Kind.Video>): Promise<void> {
    const { MediaStreamTrackProcessor: Processor, MediaStreamTrackGenerator: Generator } =
      globalThis as FrameStreams;
    if (!Processor || !Generator) throw new Error("this engine cannot process camera frames");
    // One frame waits at most: a slow segmenter drops frames instead of falling behind.
    const frames = new Processor({ track, maxBufferSize: 1 });
    const generator = new Generator({ kind: "video" });
    const worker = new Worker(new URL("../../workers/blurWorker.ts", import.meta.url), { type: "module" });
    const ready = new Promise<void>((resolve, reject) => {
      worker.onmessage = ({ data }: MessageEvent<BlurWorkerReply>) =>
        data.type === "ready" ? resolve() : reject(new Error(data.message));
      worker.onerror = (e) => reject(new Error(e.message || "the blur worker did not start"));
    });
    const start: BlurWorkerStart = {
      frames: frames.readable,
      blurred: generator.writable,
      runtimeLoader: assetUrl("vision_wasm_module.js"),
      runtimeBinary: assetUrl("vision_wasm_internal.wasm"),
      model: assetUrl("selfie_segmenter.tflite"),
    };
    worker.postMessage(start, [frames.readable, generator.writable] as unknown as Transferable[]);
    try {
      await ready;
    } catch (err) {
      worker.terminate();
      generator.stop();
      throw err;
    }
    this.worker = worker;
    this.processedTrack = generator;
  }

  async restart(opts: ProcessorOptions<Track.Kind.Video>): Promise<void> {
    await this.destroy();
    await this.init(opts);
  }

  destroy(): Promise<void> {
    this.worker?.terminate();
    this.worker = undefined;
    this.processedTrack?.stop();
    this.processedTrack = undefined;
    return Promise.resolve();
  }
}

const cameraTrack = (p: LocalParticipant): LocalVideoTrack | undefined =>
  p.getTrackPublication(sources.camera)?.videoTrack;

/** The blur for a camera about to start, so that it is published with its frames blurred. */
export const cameraBlur = (): TrackProcessor<Track.Kind.Video> => new WorkerBlur();

export async function applyBackgroundBlur(participant: LocalParticipant): Promise<void> {
  const track = cameraTrack(participant);
  // A blur that failed to start left the camera as it came; it is tried afresh.
  if (!track || track.getProcessor()?.processedTrack) return;
  try {
    await track.setProcessor(new WorkerBlur());
  } catch (err) {
    console.warn("applyBackgroundBlur failed", err);
  }
}

export async function removeBackgroundBlur(participant: LocalParticipant): Promise<void> {
  const track = cameraTrack(participant);
  if (!track?.getProcessor()) return;
  try {
    await track.stopProcessor();
  } catch (err) {
    console.warn("removeBackgroundBlur failed", err);
  }
}
