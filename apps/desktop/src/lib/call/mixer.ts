// What the others hear from this user: the microphone and the soundboard summed in the page's own
// audio graph, published as one track. Mute, deafen and push-to-talk move the microphone's gain,
// never the published track, so the track's state tells the others nothing and no renegotiation
// happens. The user hears the soundboard (monitor) but never the own microphone.

export interface PlayingSound {
  id: string | null;
  stop: () => void;
}

export interface PlayOptions {
  id?: string;
  gain?: number;
  onEnded?: () => void;
}

export interface CallMixer {
  readonly outputTrack: MediaStreamTrack;
  setMicGain(gain: number): void;
  setSoundboardGain(gain: number): void;
  setMonitorGain(gain: number): void;
  replaceMicTrack(track: MediaStreamTrack): void;
  playBuffer(buffer: AudioBuffer, options?: PlayOptions): PlayingSound;
  stopAll(id?: string): void;
  destroy(): void;
  readonly destroyed: boolean;
}

const rampSeconds = 0.01;

/** Mixer gains stay within 0..1; anything not a finite number counts as silence. */
export function clampUnit(value: number): number {
  if (!Number.isFinite(value) || value < 0) return 0;
  return value > 1 ? 1 : value;
}

type AudioContextClass = new () => AudioContext;

function audioContextClass(): AudioContextClass | null {
  if (typeof window === "undefined") return null;
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

interface Playing {
  id: string | null;
  source: AudioBufferSourceNode;
  gain: GainNode;
}

export function createCallMixer(
  micTrack: MediaStreamTrack,
  Context = audioContextClass(),
  initialMicGain = 1,
): CallMixer {
  if (!Context) throw new Error("AudioContext unavailable");
  const ctx = new Context();
  const micGain = ctx.createGain();
  micGain.gain.value = clampUnit(initialMicGain);
  const soundboardGain = ctx.createGain();
  const monitorGain = ctx.createGain();
  const destination = ctx.createMediaStreamDestination();
  const outputTrack = destination.stream.getAudioTracks()[0];
  if (!outputTrack) {
    void ctx.close().catch(() => undefined);
    throw new Error("MediaStreamAudioDestinationNode produced no audio track");
  }
  micGain.connect(destination);
  soundboardGain.connect(destination);
  soundboardGain.connect(monitorGain);
  monitorGain.connect(ctx.destination);
  // A context made outside a user gesture may start suspended; the call is the gesture's result.
  if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);

  let currentTrack = micTrack;
  let micSource: MediaStreamAudioSourceNode = ctx.createMediaStreamSource(new MediaStream([micTrack]));
  micSource.connect(micGain);
  const playing = new Set<Playing>();
  let destroyed = false;

  const ramp = (node: GainNode, value: number) => {
    node.gain.setTargetAtTime(clampUnit(value), ctx.currentTime, rampSeconds);
  };

  const stopOne = (p: Playing) => {
    p.source.onended = null;
    playing.delete(p);
    try {
      p.source.stop();
    } catch {
      // never started, or ended already
    }
    p.source.disconnect();
    p.gain.disconnect();
  };

  return {
    outputTrack,
    get destroyed() {
      return destroyed;
    },
    setMicGain: (g) => !destroyed && ramp(micGain, g),
    setSoundboardGain: (g) => !destroyed && ramp(soundboardGain, g),
    setMonitorGain: (g) => !destroyed && ramp(monitorGain, g),
    replaceMicTrack(track) {
      if (destroyed) return;
      micSource.disconnect();
      if (currentTrack !== track) currentTrack.stop();
      currentTrack = track;
      micSource = ctx.createMediaStreamSource(new MediaStream([track]));
      micSource.connect(micGain);
    },
    playBuffer(buffer, options = {}) {
      const id = options.id ?? null;
      if (destroyed) return { id, stop: () => undefined };
      if (id !== null) this.stopAll(id);
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      const gain = ctx.createGain();
      gain.gain.value = options.gain === undefined ? 1 : clampUnit(options.gain);
      source.connect(gain);
      gain.connect(soundboardGain);
      const entry: Playing = { id, source, gain };
      source.onended = () => {
        playing.delete(entry);
        source.disconnect();
        gain.disconnect();
        options.onEnded?.();
      };
      try {
        source.start();
        playing.add(entry);
      } catch {
        source.onended = null;
      }
      return { id, stop: () => playing.has(entry) && stopOne(entry) };
    },
    stopAll(id) {
      for (const p of [...playing]) if (id === undefined || (p.id !== null && p.id === id)) stopOne(p);
    },
    destroy() {
      if (destroyed) return;
      destroyed = true;
      for (const p of [...playing]) stopOne(p);
      for (const node of [micSource, micGain, soundboardGain, monitorGain]) node.disconnect();
      currentTrack.stop();
      outputTrack.stop();
      void ctx.close().catch(() => undefined);
    },
  };
}
