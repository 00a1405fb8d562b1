import type { LocalParticipant, LocalVideoTrack } from "livekit-client";
import { sources } from "./libraryNames";

// Background blur of the own camera: the track-processors library's blur at radius 12, loaded at
// the first need and shared by every later use. Its runtime and the person segmenter are served
// with the page (the build writes them under /mediapipe/); nothing comes from elsewhere.

type BlurProcessor = Parameters<LocalVideoTrack["setProcessor"]>[0];

const assetBase = `${import.meta.env.BASE_URL}mediapipe`;
let loading: Promise<BlurProcessor> | null = null;

function blurProcessor(): Promise<BlurProcessor> {
  loading ??= import("@livekit/track-processors")
    .then((mod) => {
      if (typeof mod.BackgroundBlur !== "function") {
        throw new Error("BackgroundBlur not exported by @livekit/track-processors");
      }
      // The blur processor in its current form, which also takes where its runtime lives.
      return mod.BackgroundProcessor({
        mode: "background-blur",
        blurRadius: 12,
        assetPaths: { tasksVisionFileSet: assetBase, modelAssetPath: `${assetBase}/selfie_segmenter.tflite` },
      }) as unknown as BlurProcessor;
    })
    .catch((err: unknown) => {
      loading = null; // tried again at the next need
      throw err;
    });
  return loading;
}

const cameraTrack = (p: LocalParticipant): LocalVideoTrack | undefined =>
  p.getTrackPublication(sources.camera)?.videoTrack;

export async function applyBackgroundBlur(participant: LocalParticipant): Promise<void> {
  const track = cameraTrack(participant);
  if (!track) return;
  try {
    await track.setProcessor(await blurProcessor());
  } catch (err) {
    console.warn("applyBackgroundBlur failed", err);
  }
}

export async function removeBackgroundBlur(participant: LocalParticipant): Promise<void> {
  const track = cameraTrack(participant);
  if (!track) return;
  try {
    await track.stopProcessor();
  } catch (err) {
    console.warn("removeBackgroundBlur failed", err);
  }
}
