import { useEffect, useState } from "react";
import { listSounds, onSoundboardChange, type SoundboardSound } from "../lib/soundboard/store";

/** The sounds as a list kept current through the store's change notices. */
export function useSoundList(enabled = true): { sounds: SoundboardSound[]; loading: boolean } {
  const [sounds, setSounds] = useState<SoundboardSound[]>([]);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const read = () =>
      listSounds()
        .then((list) => live && setSounds(list))
        .catch((err: unknown) => console.warn("listSounds failed", err))
        .finally(() => live && setLoading(false));
    void read();
    const off = onSoundboardChange(() => void read());
    return () => {
      live = false;
      off();
    };
  }, [enabled]);
  return { sounds, loading };
}
