import type { CallMixer, PlayingSound } from "../call/mixer";
import { getDecodedSound } from "./decodeCache";
import type { SoundboardSound } from "./store";

// A sound into the call: through the mixer's soundboard stage, so everybody in the room hears it
// and the user hears it through the monitor. A replay of the same sound stops the running copy
// unless overlap is asked for.

export async function playSound(
  mixer: Pick<CallMixer, "playBuffer">,
  sound: Pick<SoundboardSound, "id" | "gain">,
  options: { gain?: number; overlap?: boolean; onEnded?: () => void } = {},
): Promise<PlayingSound | null> {
  const buffer = await getDecodedSound(sound.id);
  if (!buffer) return null;
  return mixer.playBuffer(buffer, {
    gain: options.gain ?? sound.gain,
    ...(options.overlap ? {} : { id: sound.id }),
    ...(options.onEnded ? { onEnded: options.onEnded } : {}),
  });
}
