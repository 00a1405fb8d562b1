import type { Room } from "livekit-client";
import { sources } from "./libraryNames";
import { createCallMixer, type CallMixer } from "./mixer";
import { getQualityPreset } from "./settings/presets";
import { getAudioSettings } from "./settings/stores";

// The microphone as the call publishes it: asked for with the voice-quality preset's processing,
// fed into a new mixer, and the mixer's output published as the microphone track.

const blockedText = "Mikrofon-Zugriff blockiert. Erlaube den Zugriff in den Systemeinstellungen.";
const notFoundText = "Kein Mikrofon gefunden. Schließe eines an und versuche es erneut.";
const busyText = "Mikrofon ist von einer anderen App belegt. Schließe sie und versuche es erneut.";
const otherText = "Mikrofon konnte nicht gestartet werden.";

/** The banner text for a failed microphone start, by the failure's name. */
export function micErrorText(err: unknown): string {
  const name = err instanceof Error || (err !== null && typeof err === "object") ? (err as Error).name : "";
  switch (name) {
    case "NotAllowedError":
    case "SecurityError":
      return blockedText;
    case "NotFoundError":
    case "OverconstrainedError":
      return notFoundText;
    case "NotReadableError":
      return busyText;
    default:
      return otherText;
  }
}

/** The audio constraints of the settings' preset; a chosen device is ideal, never exact. */
export function microphoneConstraints(
  deviceId: string | null = getAudioSettings().inputDeviceId,
): MediaTrackConstraints {
  const settings = getAudioSettings();
  const preset = getQualityPreset(settings.quality);
  const constraints: MediaTrackConstraints = {
    echoCancellation: preset.echoCancellation,
    noiseSuppression: settings.noiseSuppression && preset.noiseSuppression,
    autoGainControl: preset.autoGainControl,
    channelCount: preset.stereo ? 2 : 1,
    sampleRate: preset.sampleRateHz,
  };
  if (deviceId) constraints.deviceId = { ideal: deviceId };
  return constraints;
}

export async function openMicrophone(
  deviceId?: string | null,
  noTrackText = "no audio track from getUserMedia",
) {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: microphoneConstraints(deviceId === undefined ? getAudioSettings().inputDeviceId : deviceId),
    video: false,
  });
  const track = stream.getAudioTracks()[0];
  if (!track) throw new Error(noTrackText);
  return track;
}

export interface SoundboardLevels {
  masterGain: number;
  monitorGain: number;
}

/**
 * Builds the microphone, a new mixer (the previous one is destroyed) and publishes its output,
 * with the microphone closed from the start when muted. Rejects on any failure; the caller turns
 * that into the banner text and goes on without a mic.
 */
export async function startMicPipeline(
  room: Room,
  previous: CallMixer | null,
  soundboardLevels: () => Promise<SoundboardLevels>,
  muted = false,
): Promise<CallMixer> {
  const preset = getQualityPreset(getAudioSettings().quality);
  const track = await openMicrophone();
  try {
    previous?.destroy();
  } catch {
    // a broken old mixer must not keep the new one from starting
  }
  const mixer = createCallMixer(track, undefined, muted ? 0 : 1);
  try {
    const levels = await soundboardLevels();
    mixer.setSoundboardGain(levels.masterGain);
    mixer.setMonitorGain(levels.monitorGain);
  } catch (err) {
    console.warn("getSoundboardPrefs failed", err);
  }
  try {
    await room.localParticipant.publishTrack(mixer.outputTrack, {
      source: sources.microphone,
      red: true,
      dtx: !preset.stereo,
      forceStereo: preset.stereo,
    });
  } catch (err) {
    mixer.destroy();
    throw err;
  }
  return mixer;
}
