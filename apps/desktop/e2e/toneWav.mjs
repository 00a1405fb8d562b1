/**
 * A steady sine tone as a mono 16-bit PCM WAV file's bytes: the fake microphones and the sound
 * files of the tests and benches.
 */
export function toneWav(frequency, { seconds = 4, rate = 48000, amplitude = 0.25 } = {}) {
  const n = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + 2 * n);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + 2 * n, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // one channel
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(2 * rate, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(2 * n, 40);
  const peak = amplitude * 32767;
  for (let i = 0; i < n; i++)
    wav.writeInt16LE(Math.round(peak * Math.sin((2 * Math.PI * frequency * i) / rate)), 44 + 2 * i);
  return wav;
}
