// The voice recorder's rules: format choice, file names, the limit and the level meter.

export const voiceNoteMaxSeconds = 60;
export const recorderTickMs = 200;
export const levelFftSize = 256;
export const levelSmoothing = 0.4;

export const recorderMimePreference = [
  "audio/webm;codecs=opus",
  "audio/webm",
  "audio/ogg;codecs=opus",
  "audio/mp4",
] as const;

/** The first format the platform records, or undefined for the recorder's own default. */
export function pickRecorderMime(
  isTypeSupported: ((type: string) => boolean) | undefined = typeof MediaRecorder === "function"
    ? (t) => MediaRecorder.isTypeSupported(t)
    : undefined,
): string | undefined {
  if (!isTypeSupported) return undefined;
  return recorderMimePreference.find((t) => {
    try {
      return isTypeSupported(t);
    } catch {
      return false;
    }
  });
}

export function recorderExtension(mimeType: string): string {
  if (mimeType.includes("webm")) return "webm";
  if (mimeType.includes("ogg")) return "ogg";
  if (mimeType.includes("mp4")) return "m4a";
  return "bin";
}

/** "voice-2026-12-14T11-03-18-123Z.webm" */
export function voiceFileName(mimeType: string, now: Date = new Date()): string {
  return `voice-${now.toISOString().replace(/[:.]/g, "-")}.${recorderExtension(mimeType)}`;
}

/** Whole seconds since the start. */
export const elapsedSeconds = (startedAt: number, now: number) => Math.floor((now - startedAt) / 1000);

/** The mean of the analyser's byte frequency bins, 0..1. */
export function levelFromBins(bins: ArrayLike<number>): number {
  if (bins.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bins.length; i++) sum += bins[i] as number;
  return sum / (bins.length * 255);
}

/** How far the level bar is filled, in percent. */
export const levelBarPercent = (level: number) => Math.max(4, Math.min(100, Math.round(level * 180)));

export const secondsLeft = (elapsed: number) => Math.max(0, voiceNoteMaxSeconds - elapsed);
