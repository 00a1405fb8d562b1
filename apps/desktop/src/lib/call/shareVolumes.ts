// How loud each sharer's screen audio plays for this user: in memory only, emptied when a call
// ends. Elements stop at volume 1; the remote audio pipelines apply the full 0..2 as their gain.

type Listener = (volumes: ReadonlyMap<string, number>) => void;

let volumes: ReadonlyMap<string, number> = new Map();
const listeners = new Set<Listener>();

export function clampShareVolume(v: number): number {
  if (!Number.isFinite(v)) return 1;
  if (v < 0) return 0;
  return v > 2 ? 2 : v;
}

export function getShareVolume(userId: string): number {
  return volumes.get(userId) ?? 1;
}

function cssString(id: string): string {
  const esc = typeof CSS !== "undefined" && typeof CSS.escape === "function" ? CSS.escape : null;
  return esc ? esc(id) : id.replace(/"/g, '\\"');
}

function tell(): void {
  for (const listener of [...listeners]) listener(volumes);
}

export function setShareVolume(userId: string, volume: number): void {
  const next = clampShareVolume(volume);
  if (next === getShareVolume(userId)) return;
  volumes = new Map(volumes).set(userId, next);
  const selector = `audio[data-participant="${cssString(userId)}"][data-track-source="screenshare"]`;
  for (const el of document.querySelectorAll<HTMLAudioElement>(selector)) {
    el.volume = Math.min(1, Math.max(0, next));
  }
  tell();
}

export function onShareVolumesChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function resetShareVolumes(): void {
  if (volumes.size === 0) return;
  volumes = new Map();
  tell();
}
