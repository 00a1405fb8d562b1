// How loud each participant plays here, 0 to 2 (200 %), kept across calls and restarts. Read once
// per page; every change writes the whole map back.

const storageKey = "call.participantVolumes.v1";
type Volumes = Record<string, number>;
type Listener = (volumes: Readonly<Volumes>) => void;

export function clampVolume(value: number): number {
  if (!Number.isFinite(value) || value < 0) return 0;
  return value > 2 ? 2 : value;
}

function read(): Volumes {
  try {
    const raw = window.localStorage.getItem(storageKey);
    if (!raw) return {};
    const parsed: unknown = JSON.parse(raw);
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    const out: Volumes = {};
    for (const [id, v] of Object.entries(parsed as Record<string, unknown>)) {
      if (typeof v === "number" && Number.isFinite(v)) out[id] = clampVolume(v);
    }
    return out;
  } catch {
    return {};
  }
}

let volumes: Volumes | null = null;
const listeners = new Set<Listener>();
const current = () => (volumes ??= read());

export function getParticipantVolume(identity: string): number {
  return current()[identity] ?? 1;
}

export function setParticipantVolume(identity: string, volume: number): void {
  const next = clampVolume(volume);
  if (next === getParticipantVolume(identity)) return;
  const map = { ...current(), [identity]: next };
  volumes = map;
  try {
    window.localStorage.setItem(storageKey, JSON.stringify(map));
  } catch {
    // kept in memory for this page
  }
  // An element plays at most at 1; above that the pipeline's gain carries the rest.
  const selector = `audio[data-participant="${cssString(identity)}"]`;
  for (const el of document.querySelectorAll<HTMLAudioElement>(selector)) el.volume = Math.min(1, next);
  for (const listener of [...listeners]) listener(map);
}

function cssString(text: string): string {
  return typeof CSS !== "undefined" && typeof CSS.escape === "function"
    ? CSS.escape(text)
    : text.replace(/["\\]/g, "\\$&");
}

export function onParticipantVolumesChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Forgets the in-memory map, as a new page life would. For tests. */
export function resetParticipantVolumesCache(): void {
  volumes = null;
}
