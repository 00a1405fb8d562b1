import { ImageSegmenter } from "@mediapipe/tasks-vision";
import type { BlurWorkerReply, BlurWorkerStart } from "../lib/call/blurWorkerProtocol";

// The camera's background blur off the page's thread: the person segmenter runs here on a small
// copy of each frame, and the frame goes back with everything but the person blurred. The
// segmenter's work takes from tens of milliseconds to, on a machine without graphics
// acceleration, tens of seconds for its first frame; on the page's thread that froze the call.

const segmentWidth = 256;
// The background is blurred at a quarter of the frame's size and drawn back up, which is far
// cheaper than blurring every pixel and softer too.
const backgroundScale = 4;
const backgroundBlurPx = 3;

interface RuntimeModule {
  default: unknown;
}

const post = (reply: BlurWorkerReply) => self.postMessage(reply);

function canvas2d(width: number, height: number) {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("no 2D context on an off-screen canvas");
  return { canvas, ctx };
}

async function loadSegmenter(start: BlurWorkerStart): Promise<ImageSegmenter> {
  // The runtime's loader is served as a module, as module workers cannot load classic scripts;
  // the vision tasks take a runtime already loaded from the global scope. The runtime prints its
  // diagnostics through a global function.
  const runtime = (await import(/* @vite-ignore */ start.runtimeLoader)) as RuntimeModule;
  // Its own stand-in for this one is declared inside a block, which a module does not see.
  const scope = self as unknown as { ModuleFactory: unknown; custom_dbg: (...text: unknown[]) => void };
  scope.custom_dbg = (...text) => console.debug(...text);
  scope.ModuleFactory = runtime.default;
  return ImageSegmenter.createFromOptions(
    { wasmLoaderPath: "", wasmBinaryPath: start.runtimeBinary },
    {
      baseOptions: { modelAssetPath: start.model, delegate: "CPU" },
      runningMode: "VIDEO",
      outputCategoryMask: false,
      outputConfidenceMasks: true,
    },
  );
}

function createBlur(segmenter: ImageSegmenter) {
  let size = { width: 0, height: 0 };
  let small = canvas2d(1, 1);
  let mask = canvas2d(1, 1);
  let maskPixels = new ImageData(1, 1);
  let background = canvas2d(1, 1);
  let person = canvas2d(1, 1);
  let out = canvas2d(1, 1);
  let lastTimestamp = -1;

  const resize = (width: number, height: number) => {
    size = { width, height };
    const sh = Math.max(1, Math.round((segmentWidth * height) / width));
    small = canvas2d(segmentWidth, sh);
    mask = canvas2d(segmentWidth, sh);
    maskPixels = new ImageData(segmentWidth, sh);
    background = canvas2d(
      Math.max(1, Math.round(width / backgroundScale)),
      Math.max(1, Math.round(height / backgroundScale)),
    );
    background.ctx.filter = `blur(${backgroundBlurPx}px)`;
    person = canvas2d(width, height);
    out = canvas2d(width, height);
  };

  return (frame: VideoFrame): VideoFrame => {
    const { displayWidth: width, displayHeight: height } = frame;
    if (width !== size.width || height !== size.height) resize(width, height);

    small.ctx.drawImage(frame, 0, 0, small.canvas.width, small.canvas.height);
    // The segmenter wants strictly rising times; frames carry microseconds.
    const at = Math.max(lastTimestamp + 1, Math.floor(frame.timestamp / 1000));
    lastTimestamp = at;
    const result = segmenter.segmentForVideo(small.canvas, at);
    try {
      const masks = result.confidenceMasks ?? [];
      // One mask is the person's likelihood; a pair is background then person.
      const likelihood = masks[masks.length - 1]?.getAsFloat32Array();
      const data = maskPixels.data;
      for (let i = 0; i < data.length / 4; i++) data[i * 4 + 3] = 255 * (likelihood?.[i] ?? 0);
      mask.ctx.putImageData(maskPixels, 0, 0);
    } finally {
      result.close();
    }

    background.ctx.drawImage(frame, 0, 0, background.canvas.width, background.canvas.height);
    person.ctx.globalCompositeOperation = "copy";
    person.ctx.drawImage(mask.canvas, 0, 0, width, height);
    person.ctx.globalCompositeOperation = "source-in";
    person.ctx.drawImage(frame, 0, 0, width, height);
    out.ctx.drawImage(background.canvas, 0, 0, width, height);
    out.ctx.drawImage(person.canvas, 0, 0);
    return new VideoFrame(out.canvas, { timestamp: frame.timestamp });
  };
}

self.onmessage = async ({ data }: MessageEvent<BlurWorkerStart>) => {
  let segmenter: ImageSegmenter;
  try {
    segmenter = await loadSegmenter(data);
  } catch (err) {
    post({ type: "failed", message: err instanceof Error ? err.message : String(err) });
    return;
  }
  const blur = createBlur(segmenter);
  // The first frame builds the segmenter's graphics programs, seconds without acceleration: that
  // is done before the page swaps the camera for the blurred frames, so the other side never
  // waits on a still picture.
  try {
    const blank = canvas2d(segmentWidth, segmentWidth);
    const warm = new VideoFrame(blank.canvas, { timestamp: 0 });
    blur(warm).close();
    warm.close();
  } catch (err) {
    post({ type: "failed", message: err instanceof Error ? err.message : String(err) });
    return;
  }
  post({ type: "ready" });
  const transform = new TransformStream<VideoFrame, VideoFrame>({
    transform(frame, controller) {
      try {
        controller.enqueue(blur(frame));
      } catch (err) {
        // A frame the segmenter refuses is dropped: sent as it came, it would show the background.
        console.warn("blur frame failed", err);
      } finally {
        frame.close();
      }
    },
  });
  await data.frames
    .pipeThrough(transform)
    .pipeTo(data.blurred)
    .catch(() => undefined); // the page ends the pipe when the blur goes off
  segmenter.close();
};
