import { audioContextClass, scheduleToneNote } from "./callTones";
import { getIncomingRingtone } from "./ringtoneStore";
import { getAudioSettings, onAudioSettingsChange } from "./settings/stores";

// The ring-back of an outgoing call and the ringing of an incoming one: a synthesised pattern,
// and for incoming calls the user's ringtone file once it is read and playing. Every start and
// stop moves startSeq on, so a ringtone read that finishes late is void.

export type RingPattern = "incoming" | "outgoing";

const patterns: Record<RingPattern, { beeps: [number, number, number][]; peak: number; everyMs: number }> = {
  outgoing: {
    beeps: [
      [440, 0.4, 0],
      [440, 0.4, 0.6],
    ],
    peak: 0.22,
    everyMs: 3000,
  },
  incoming: {
    beeps: [
      [880, 0.18, 0],
      [660, 0.18, 0.22],
      [880, 0.18, 0.6],
      [660, 0.18, 0.82],
    ],
    peak: 0.4,
    everyMs: 2000,
  },
};

export function ringerVolume(): number {
  const v = getAudioSettings().ringtoneVolume;
  if (!Number.isFinite(v)) return 0.9;
  return Math.min(1, Math.max(0, v));
}

export interface RingerDeps {
  AudioContext: (new () => AudioContext) | null;
  createAudio: (url: string) => HTMLAudioElement;
  readRingtone: () => Promise<{ blob: Blob } | null>;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export class Ringer {
  ctx: AudioContext | null = null;
  interval: unknown = null;
  pattern: RingPattern | null = null;
  audioEl: HTMLAudioElement | null = null;
  customUrl: string | null = null;
  startSeq = 0;
  unsubVolume: (() => void) | null = null;

  constructor(private readonly deps: RingerDeps) {}

  start(pattern: RingPattern): void {
    if (this.pattern === pattern) return;
    this.stop();
    this.pattern = pattern;
    const seq = ++this.startSeq;
    this.unsubVolume = onAudioSettingsChange(() => {
      if (this.audioEl) this.audioEl.volume = ringerVolume();
    });
    this.startOscillator();
    if (pattern === "incoming") void this.tryUpgradeToCustom(seq);
  }

  stop(): void {
    this.startSeq += 1;
    this.stopOscillator();
    this.stopCustom();
    this.pattern = null;
    this.unsubVolume?.();
    this.unsubVolume = null;
  }

  /** Plays the stored ringtone; the synthesised pattern gives way only once it really plays. */
  async tryUpgradeToCustom(seq: number): Promise<void> {
    let ringtone: { blob: Blob } | null;
    try {
      ringtone = await this.deps.readRingtone();
    } catch (err) {
      console.warn("ringtone read failed", err);
      return;
    }
    if (!ringtone || this.startSeq !== seq || this.pattern !== "incoming") return;
    const url = this.deps.createObjectURL(ringtone.blob);
    const el = this.deps.createAudio(url);
    el.loop = true;
    el.volume = ringerVolume();
    this.audioEl = el;
    this.customUrl = url;
    try {
      await el.play();
    } catch (err) {
      // A file that cannot be played must not leave the call ringing silently.
      console.warn("ringtone playback refused, ringing with the built-in pattern", err);
      if (this.audioEl === el) this.stopCustom();
      return;
    }
    if (this.startSeq !== seq || this.audioEl !== el) return;
    this.stopOscillator();
    el.addEventListener("error", () => {
      if (this.startSeq !== seq || this.audioEl !== el) return;
      this.stopCustom();
      this.startOscillator();
    });
  }

  stopCustom(): void {
    const el = this.audioEl;
    const url = this.customUrl;
    this.audioEl = null;
    this.customUrl = null;
    if (el) {
      el.pause();
      el.removeAttribute("src");
      el.load();
    }
    if (url) this.deps.revokeObjectURL(url);
  }

  startOscillator(): void {
    const pattern = this.pattern;
    const Context = this.deps.AudioContext;
    if (!pattern || !Context) return;
    try {
      this.ctx = new Context();
    } catch {
      return;
    }
    const play = pattern === "incoming" ? () => this.playIncoming() : () => this.playOutgoing();
    play();
    this.interval = this.deps.setInterval(play, patterns[pattern].everyMs);
  }

  stopOscillator(): void {
    if (this.interval !== null) this.deps.clearInterval(this.interval);
    this.interval = null;
    const ctx = this.ctx;
    this.ctx = null;
    if (ctx) void ctx.close().catch(() => undefined);
  }

  beep(frequency: number, duration: number, offset: number, peak = 0.18): void {
    if (this.ctx) scheduleToneNote(this.ctx, frequency, duration, offset, peak * ringerVolume());
  }

  playOutgoing(): void {
    for (const [f, d, o] of patterns.outgoing.beeps) this.beep(f, d, o, patterns.outgoing.peak);
  }

  playIncoming(): void {
    for (const [f, d, o] of patterns.incoming.beeps) this.beep(f, d, o, patterns.incoming.peak);
  }
}

export const ringer = new Ringer({
  AudioContext: audioContextClass(),
  createAudio: (url) => new Audio(url),
  readRingtone: getIncomingRingtone,
  createObjectURL: (blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url) => URL.revokeObjectURL(url),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
});
