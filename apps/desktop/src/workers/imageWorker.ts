import { hostImaging, scaleImage, type ScaleRequest, type ScaledImage } from "../lib/attachments/imaging";
import { serveWorkerRpc } from "../lib/system/workerRpc";

// Image scaling off the page's thread: photo compression before upload and display thumbnails.

serveWorkerRpc<ScaleRequest, ScaledImage | null>(async (request) => {
  const platform = hostImaging();
  if (!platform) throw new Error("no off-screen canvas in this worker");
  return scaleImage(platform, request);
});
