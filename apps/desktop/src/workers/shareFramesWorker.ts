import { pumpFrames } from "../lib/call/shareFrames";
import type { ShareFramesReply, ShareFramesStart } from "../lib/call/shareFramesProtocol";

// The desktop program's screen share off the page's thread: fetches each frame the native
// capture offers, decodes the JPEG (on the engine's decoding threads) and writes it into the
// share's track, whose writes go straight to the track from here.

const post = (reply: ShareFramesReply) => self.postMessage(reply);
const statsEveryMs = 1000;

/** One frame of the outlet as bytes; null once it has closed (its fetch fails). */
function fetchFrame(address: string): Promise<ArrayBuffer | null> {
  // The program's own addresses answer XMLHttpRequest only, not fetch().
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open("GET", address);
    request.responseType = "arraybuffer";
    request.onload = () => resolve(request.status === 200 ? (request.response as ArrayBuffer) : null);
    request.onerror = () => resolve(null);
    request.onabort = () => resolve(null);
    request.send();
  });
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
    fetch: () => fetchFrame(data.frames),
    decode: decodeJpeg,
    ready: () => (writer.desiredSize ?? 0) > 0,
    write: (frame) => void writer.write(frame).catch(() => pump.stop()),
    discard: (frame) => frame.close(),
    first: (head) => post({ type: "first", width: head.width, height: head.height }),
    warn: (message, err) => console.warn(message, err),
  });
  const reporting = setInterval(() => post({ type: "stats", stats: { ...pump.stats } }), statsEveryMs);
  await pump.done;
  clearInterval(reporting);
  post({ type: "ended", stats: { ...pump.stats } });
};
