// Voice-quality and screen-share presets: what a join publishes with and what the microphone asks for.

export type VoiceQualityName = "voice" | "hifi";

export interface VoiceQualityPreset {
  name: VoiceQualityName;
  label: string;
  bitrateKbps: number;
  stereo: boolean;
  sampleRateHz: number;
  echoCancellation: boolean;
  noiseSuppression: boolean;
  autoGainControl: boolean;
}

export const voiceQualityPresets: readonly VoiceQualityPreset[] = [
  {
    name: "voice",
    label: "Voice · 48 kbps",
    bitrateKbps: 48,
    stereo: false,
    sampleRateHz: 48000,
    echoCancellation: true,
    noiseSuppression: true,
    autoGainControl: true,
  },
  {
    name: "hifi",
    label: "HiFi · 510 kbps Stereo",
    bitrateKbps: 510,
    stereo: true,
    sampleRateHz: 48000,
    echoCancellation: false,
    noiseSuppression: false,
    autoGainControl: false,
  },
];

export type ScreenSharePresetName = "auto" | "720p30" | "720p60" | "1080p30" | "1080p60" | "1440p60" | "4k60";

export interface ScreenSharePreset {
  name: ScreenSharePresetName;
  dims: { width: number; height: number } | null;
  framerate: number;
  bitrateKbps: number;
  label: string;
}

export const screenSharePresets: readonly ScreenSharePreset[] = [
  { name: "auto", dims: null, framerate: 60, bitrateKbps: 8000, label: "Auto (Original)" },
  {
    name: "720p30",
    dims: { width: 1280, height: 720 },
    framerate: 30,
    bitrateKbps: 2500,
    label: "720p · 30 fps",
  },
  {
    name: "720p60",
    dims: { width: 1280, height: 720 },
    framerate: 60,
    bitrateKbps: 3500,
    label: "720p · 60 fps",
  },
  {
    name: "1080p30",
    dims: { width: 1920, height: 1080 },
    framerate: 30,
    bitrateKbps: 4000,
    label: "1080p · 30 fps",
  },
  {
    name: "1080p60",
    dims: { width: 1920, height: 1080 },
    framerate: 60,
    bitrateKbps: 6000,
    label: "1080p · 60 fps",
  },
  {
    name: "1440p60",
    dims: { width: 2560, height: 1440 },
    framerate: 60,
    bitrateKbps: 8000,
    label: "1440p · 60 fps",
  },
  {
    name: "4k60",
    dims: { width: 3840, height: 2160 },
    framerate: 60,
    bitrateKbps: 10000,
    label: "4K · 60 fps",
  },
];

export function isVoiceQualityName(value: unknown): value is VoiceQualityName {
  return voiceQualityPresets.some((p) => p.name === value);
}

export function isScreenSharePresetName(value: unknown): value is ScreenSharePresetName {
  return screenSharePresets.some((p) => p.name === value);
}

export function getQualityPreset(name: VoiceQualityName): VoiceQualityPreset {
  return voiceQualityPresets.find((p) => p.name === name) ?? voiceQualityPresets[0]!;
}

export function getScreenSharePreset(name: ScreenSharePresetName): ScreenSharePreset {
  return screenSharePresets.find((p) => p.name === name) ?? screenSharePresets[0]!;
}
