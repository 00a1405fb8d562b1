import { Channel, invoke, isDesktopShell } from "../shell";
import { loopbackProcessorName, loopbackProcessorUrl } from "./loopbackProcessor";

// The computer's own sound in a screen share: the native loopback capture streams 48 kHz stereo
// frames over a channel; they play through the loopback worklet into a media stream whose track
// the call publishes as the share's audio. Desktop shell only.

/** One chunk of the native loopback capture. */
export interface AudioFrame {
  captureId: number;
  sampleRate: number;
  channels: number;
  samplesBase64: string;
}

export class SystemAudioUnavailable extends Error {
  constructor(reason: string) {
    super(`system audio unavailable: ${reason}`);
    this.name = "SystemAudioUnavailable";
  }
}

export interface SystemAudioCapture {
  captureId: number;
  stream: MediaStream;
  stop(): Promise<void>;
}

export function decodeBase64Bytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Interleaved little-endian f32 stereo as two arrays; null for a frame too short to play. */
export function splitStereo(bytes: Uint8Array): { left: Float32Array; right: Float32Array } | null {
  const floats = Math.floor(bytes.byteLength / 4);
  if (floats < 2) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, floats * 4);
  const frames = Math.floor(floats / 2);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    left[i] = view.getFloat32(8 * i, true);
    right[i] = view.getFloat32(8 * i + 4, true);
  }
  return { left, right };
}

type AudioContextClass = new (options?: AudioContextOptions) => AudioContext;

function audioContextClass(): AudioContextClass | null {
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

export async function startSystemAudioCapture(): Promise<SystemAudioCapture> {
  if (!isDesktopShell()) throw new SystemAudioUnavailable("the page does not run in the desktop shell");
  const Context = audioContextClass();
  if (!Context) throw new SystemAudioUnavailable("WebAudio unavailable");
  let ctx: AudioContext;
  try {
    ctx = new Context({ sampleRate: 48000, latencyHint: "interactive" });
  } catch (err) {
    throw new SystemAudioUnavailable(messageOf(err));
  }
  try {
    await ctx.audioWorklet.addModule(loopbackProcessorUrl());
  } catch (err) {
    await ctx.close().catch(() => undefined);
    throw new SystemAudioUnavailable(`audioWorklet load failed: ${messageOf(err)}`);
  }
  const node = new AudioWorkletNode(ctx, loopbackProcessorName, {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
  });
  const destination = ctx.createMediaStreamDestination();
  node.connect(destination);
  if (ctx.state !== "running") {
    await ctx.resume().catch((err: unknown) => console.warn("system-audio ctx.resume failed", err));
  }

  const channel = new Channel<AudioFrame>((frame) => {
    const samples = splitStereo(decodeBase64Bytes(frame.samplesBase64));
    if (samples) node.port.postMessage(samples, [samples.left.buffer, samples.right.buffer]);
  });
  let captureId: number;
  try {
    captureId = await invoke<number>("start_system_audio_capture", { channel });
  } catch (err) {
    node.disconnect();
    await ctx.close().catch(() => undefined);
    throw new SystemAudioUnavailable(messageOf(err));
  }

  let stopped = false;
  return {
    captureId,
    stream: destination.stream,
    async stop() {
      if (stopped) return;
      stopped = true;
      await invoke("stop_system_audio_capture", { captureId }).catch((err: unknown) =>
        console.warn("stop_system_audio_capture failed", err),
      );
      try {
        node.disconnect();
        for (const track of destination.stream.getTracks()) track.stop();
      } catch {
        // tearing down is best effort
      }
      await ctx.close().catch(() => undefined);
    },
  };
}
