/** What the page hands the blur worker: the camera's frames in, the blurred frames out. */
export interface BlurWorkerStart {
  frames: ReadableStream<VideoFrame>;
  blurred: WritableStream<VideoFrame>;
  /** Absolute addresses: the worker resolves nothing against the page. */
  runtimeLoader: string;
  runtimeBinary: string;
  model: string;
}

export type BlurWorkerReply = { type: "ready" } | { type: "failed"; message: string };
