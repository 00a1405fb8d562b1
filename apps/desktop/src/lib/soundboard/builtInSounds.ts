// The sounds a new soundboard starts with, so that it plays something before anyone uploads a
// file. They are drawn here from a few lines of synthesis (no recording, nothing to license) as
// 16-bit mono WAV files, and stored once, when the soundboard's database is first made; the user
// may delete them like any other sound.

const sampleRate = 24_000;

type Voice = (t: number, i: number) => number;

// A deterministic noise source, so the same bytes are stored everywhere.
function noise(): () => number {
  let state = 0x2545f491;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 0x80000000 - 1;
  };
}

const envelope = (t: number, attack: number, decay: number) =>
  (t < attack ? t / attack : 1) * Math.exp(-t * decay);

function render(seconds: number, voice: Voice): Float32Array {
  const samples = new Float32Array(Math.round(seconds * sampleRate));
  for (let i = 0; i < samples.length; i += 1) samples[i] = voice(i / sampleRate, i);
  // Every sound peaks at the same level, a little below full scale.
  let peak = 0;
  for (const s of samples) peak = Math.max(peak, Math.abs(s));
  const scale = peak > 0 ? 0.8 / peak : 0;
  for (let i = 0; i < samples.length; i += 1) samples[i] = (samples[i] ?? 0) * scale;
  return samples;
}

const tau = 2 * Math.PI;

function ding(): Float32Array {
  const partials = [
    [1, 1],
    [2, 0.5],
    [2.76, 0.35],
    [5.4, 0.2],
  ] as const;
  return render(1.2, (t) => {
    let v = 0;
    for (const [ratio, gain] of partials)
      v += gain * Math.sin(tau * 1320 * ratio * t) * envelope(t, 0.004, 3 + ratio);
    return v;
  });
}

function tada(): Float32Array {
  const notes = [523.25, 659.25, 783.99, 1046.5];
  return render(1.0, (t) => {
    let v = 0;
    notes.forEach((f, n) => {
      const start = n * 0.1;
      if (t < start) return;
      const u = t - start;
      const decay = n === notes.length - 1 ? 2.5 : 9;
      v += (Math.sin(tau * f * u) + Math.sin(tau * 3 * f * u) / 3) * envelope(u, 0.006, decay);
    });
    return v;
  });
}

function boing(): Float32Array {
  let phase = 0;
  return render(0.7, (t) => {
    const f = 90 + 330 * Math.exp(-t * 5) + 12 * Math.sin(tau * 14 * t);
    phase += (tau * f) / sampleRate;
    return Math.sin(phase) * envelope(t, 0.005, 4);
  });
}

function rimshot(): Float32Array {
  const random = noise();
  let phase = 0;
  let smoothed = 0;
  return render(1.2, (t) => {
    let v = 0;
    for (const start of [0, 0.2]) {
      if (t < start) continue;
      const u = t - start;
      if (u < 0.25) {
        phase += (tau * (50 + 100 * Math.exp(-u * 30))) / sampleRate;
        v += Math.sin(phase) * envelope(u, 0.002, 18);
      }
    }
    if (t >= 0.45) {
      // A cymbal: noise with its low part taken off.
      const n = random();
      smoothed += 0.2 * (n - smoothed);
      v += 0.5 * (n - smoothed) * envelope(t - 0.45, 0.002, 5);
    }
    return v;
  });
}

function wav(samples: Float32Array): Uint8Array {
  const bytes = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => {
    for (let i = 0; i < s.length; i += 1) view.setUint8(at + i, s.charCodeAt(i));
  };
  text(0, "RIFF");
  view.setUint32(4, 36 + samples.length * 2, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, samples.length * 2, true);
  samples.forEach((s, i) =>
    view.setInt16(44 + i * 2, Math.round(Math.max(-1, Math.min(1, s)) * 0x7fff), true),
  );
  return bytes;
}

export interface BuiltInSound {
  id: string;
  name: string;
  bytes: Uint8Array;
}

/** The starting sounds, in their order; their names are the same in every language. */
export function builtInSounds(): BuiltInSound[] {
  return [
    { id: "builtin-ding", name: "Ding", bytes: wav(ding()) },
    { id: "builtin-tada", name: "Tada", bytes: wav(tada()) },
    { id: "builtin-boing", name: "Boing", bytes: wav(boing()) },
    { id: "builtin-rimshot", name: "Ba-dum-tss", bytes: wav(rimshot()) },
  ];
}
