/** What the page hands the share's frame worker: where to fetch the frames, and the track's input. */
export interface ShareFramesStart {
  /** Absolute address of the capture's frame outlet. */
  frames: string;
  out: WritableStream<VideoFrame>;
}

export type ShareFramesReply =
  | { type: "first"; width: number; height: number }
  | { type: "ended"; fetched: number; written: number; dropped: number };
