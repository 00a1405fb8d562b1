// Short synthesised sounds of calls (joins, leaves, the end) and the ringer's beeps. They play in
// the page only; none of them goes into the call.

export type CallTone = "join" | "leave" | "end";

type AudioContextClass = new () => AudioContext;

export function audioContextClass(): AudioContextClass | null {
  if (typeof window === "undefined") return null;
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

/** A sine note rising to its peak in 20 ms and falling away by its end. */
export function scheduleToneNote(
  ctx: BaseAudioContext,
  frequency: number,
  duration: number,
  offset: number,
  peak = 0.15,
): void {
  const t0 = ctx.currentTime + offset;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.value = frequency;
  gain.gain.setValueAtTime(0, t0);
  gain.gain.linearRampToValueAtTime(peak, t0 + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.001, t0 + duration);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(t0);
  osc.stop(t0 + duration + 0.02);
}

const tones: Record<CallTone, { notes: [number, number, number][]; peak: number }> = {
  join: {
    notes: [
      [523.25, 0.12, 0],
      [783.99, 0.18, 0.1],
    ],
    peak: 0.16,
  },
  leave: {
    notes: [
      [659.25, 0.12, 0],
      [329.63, 0.18, 0.1],
    ],
    peak: 0.14,
  },
  end: {
    notes: [
      [440, 0.18, 0],
      [293.66, 0.26, 0.14],
    ],
    peak: 0.14,
  },
};

let shared: AudioContext | null = null;

export function playCallTone(kind: CallTone): void {
  const Context = audioContextClass();
  if (!Context) return;
  try {
    shared ??= new Context();
    if (shared.state === "suspended") void shared.resume().catch(() => undefined);
    const tone = tones[kind];
    for (const [f, d, o] of tone.notes) scheduleToneNote(shared, f, d, o, tone.peak);
  } catch (err) {
    console.warn("playCallTone failed", err);
  }
}
