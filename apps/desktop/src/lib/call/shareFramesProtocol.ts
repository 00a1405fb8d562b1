import type { FramePumpStats } from "./shareFrames";

/** What the page hands the share's frame worker: where to fetch the frames, and the track's input. */
export interface ShareFramesStart {
  /** Absolute address of the capture's frame outlet. */
  frames: string;
  out: WritableStream<VideoFrame>;
}

export type ShareFramesReply =
  | { type: "first"; width: number; height: number }
  /** Now and then while frames come, and once at the end. */
  | { type: "stats"; stats: FramePumpStats }
  | { type: "ended"; stats: FramePumpStats };
