import { FrameStreamParser, pumpFrames, readFrameStreams, type FrameStream } from "../lib/call/shareFrames";
import type { ShareFramesReply, ShareFramesStart } from "../lib/call/shareFramesProtocol";

// The desktop program's screen share off the page's thread: reads the frames the native capture
// puts into its frame outlet, decodes each JPEG (on the engine's decoding threads) and writes it
// into the share's track, whose writes go straight to the track from here.

const post = (reply: ShareFramesReply) => self.postMessage(reply);
const statsEveryMs = 1000;

/** One stream of the outlet; the program's own addresses answer XMLHttpRequest only, not fetch(). */
function openStream(address: string, onFrame: (body: ArrayBuffer) => void): FrameStream {
  const request = new XMLHttpRequest();
  const parser = new FrameStreamParser(onFrame);
  // Also between the response's events, which come at most every 50 ms (see pollEveryMs).
  const poll = () => {
    if (request.readyState >= XMLHttpRequest.LOADING) parser.take(request.responseText);
  };
  const done = new Promise<boolean>((resolve) => {
    request.open("GET", address);
    // The body as it comes, one character per byte.
    request.overrideMimeType("text/plain; charset=x-user-defined");
    request.onreadystatechange = poll;
    request.onload = () => resolve(request.status === 200);
    request.onerror = () => resolve(false);
    request.onabort = () => resolve(false);
    request.send();
  });
  return { done, abort: () => request.abort(), poll };
}

async function decodeJpeg(jpeg: Uint8Array, timestamp: number): Promise<VideoFrame> {
  const decoder = new ImageDecoder({ data: jpeg, type: "image/jpeg" });
  try {
    const { image } = await decoder.decode();
    try {
      return new VideoFrame(image, { timestamp });
    } finally {
      image.close();
    }
  } finally {
    decoder.close();
  }
}

self.onmessage = async ({ data }: MessageEvent<ShareFramesStart>) => {
  const writer = data.out.getWriter();
  const pump = pumpFrames<VideoFrame>({
    decode: decodeJpeg,
    ready: () => (writer.desiredSize ?? 0) > 0,
    write: (frame) => void writer.write(frame).catch(() => reading.stop()),
    discard: (frame) => frame.close(),
    first: (head) => post({ type: "first", width: head.width, height: head.height }),
    warn: (message, err) => console.warn(message, err),
  });
  const reading = readFrameStreams((onFrame) => openStream(data.frames, onFrame), pump.push);
  const reporting = setInterval(() => post({ type: "stats", stats: { ...pump.stats } }), statsEveryMs);
  await reading.done;
  pump.stop();
  await pump.drain();
  clearInterval(reporting);
  post({ type: "ended", stats: { ...pump.stats } });
};
