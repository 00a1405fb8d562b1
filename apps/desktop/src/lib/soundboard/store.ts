import { builtInSounds } from "./builtInSounds";
import { databaseOpener, requestResult, transactionDone } from "./idb";

// The user's soundboard: short audio files kept in the web view's own database, grouped in
// categories, each with a volume and an optional hotkey. Lists never carry the file contents.

export interface SoundboardSound {
  id: string;
  name: string;
  mime: string;
  size: number;
  category: string | null;
  hotkey: string | null;
  gain: number;
  order: number;
  createdAt: number;
  updatedAt: number;
}

interface StoredSound extends SoundboardSound {
  blob: Blob;
}

export interface SoundboardPrefs {
  masterGain: number;
  monitorGain: number;
}

export const maxSoundBytes = 5 * 1024 * 1024;
const defaultPrefs: SoundboardPrefs = { masterGain: 0.8, monitorGain: 0.5 };

// A new soundboard starts with the built-in sounds, uncategorized and in their order.
function addBuiltInSounds(tx: IDBTransaction): void {
  const now = Date.now();
  builtInSounds().forEach(({ id, name, bytes }, order) => {
    const blob = new Blob([bytes as BlobPart], { type: "audio/wav" });
    const sound: StoredSound = {
      id,
      name,
      mime: "audio/wav",
      size: blob.size,
      category: null,
      hotkey: null,
      gain: 1,
      order,
      createdAt: now,
      updatedAt: now,
      blob,
    };
    tx.objectStore("sounds").put(sound);
  });
}

const open = databaseOpener(
  "velmarin-soundboard",
  [{ name: "sounds", keyPath: "id" }, { name: "prefs" }],
  addBuiltInSounds,
);
const listeners = new Set<() => void>();

export function clampGain(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return 0;
  return value > 1 ? 1 : value;
}

function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `sb-${Math.random().toString(36).slice(2, 10)}${Date.now().toString(36)}`;
}

const withoutBlob = ({ blob: _blob, ...sound }: StoredSound): SoundboardSound => sound;

function tell(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (err) {
      console.error("soundboard change listener threw", err);
    }
  }
}

export function onSoundboardChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Categories in the locale's order, uncategorized last; then order, then age. */
export function compareSounds(a: SoundboardSound, b: SoundboardSound): number {
  if (a.category !== b.category) {
    if (a.category === null) return 1;
    if (b.category === null) return -1;
    const c = a.category.localeCompare(b.category);
    if (c !== 0) return c;
  }
  return a.order - b.order || a.createdAt - b.createdAt;
}

async function readAll(): Promise<StoredSound[]> {
  const db = await open();
  return requestResult(db.transaction("sounds").objectStore("sounds").getAll() as IDBRequest<StoredSound[]>);
}

export async function listSounds(): Promise<SoundboardSound[]> {
  return (await readAll()).map(withoutBlob).sort(compareSounds);
}

function nextOrder(sounds: readonly SoundboardSound[], category: string | null, skipId?: string): number {
  let highest = -1;
  for (const s of sounds)
    if (s.category === category && s.id !== skipId) highest = Math.max(highest, s.order);
  return highest + 1;
}

function nameFrom(file: File, given: string | undefined): string {
  const raw = given ?? file.name.replace(/\.[^.]*$/, "");
  return raw.trim() || "Untitled";
}

export async function addSound(input: {
  file: File;
  name?: string;
  category?: string | null;
}): Promise<SoundboardSound> {
  const { file } = input;
  const mime = file.type || "application/octet-stream";
  if (file.size === 0) throw new Error("empty file");
  if (file.size > maxSoundBytes) throw new Error("sound_too_large");
  if (!mime.startsWith("audio/")) throw new Error("sound_not_audio");
  const category = input.category ?? null;
  const now = Date.now();
  const sound: StoredSound = {
    id: newId(),
    name: nameFrom(file, input.name),
    mime,
    size: file.size,
    category,
    hotkey: null,
    gain: 1,
    order: nextOrder(await readAll(), category),
    createdAt: now,
    updatedAt: now,
    blob: file,
  };
  const db = await open();
  const tx = db.transaction("sounds", "readwrite");
  tx.objectStore("sounds").put(sound);
  await transactionDone(tx);
  tell();
  return withoutBlob(sound);
}

export async function updateSound(
  id: string,
  patch: { name?: string; category?: string | null; hotkey?: string | null; gain?: number },
): Promise<SoundboardSound> {
  const db = await open();
  const tx = db.transaction("sounds", "readwrite");
  const store = tx.objectStore("sounds");
  const done = transactionDone(tx);
  const [current, all] = await Promise.all([
    requestResult(store.get(id) as IDBRequest<StoredSound | undefined>),
    requestResult(store.getAll() as IDBRequest<StoredSound[]>),
  ]);
  if (!current) {
    tx.abort();
    await done.catch(() => undefined);
    throw new Error("sound_not_found");
  }
  const next: StoredSound = { ...current, updatedAt: Date.now() };
  if (patch.name !== undefined) next.name = patch.name.trim() || current.name;
  if (patch.category !== undefined) next.category = patch.category;
  if (patch.hotkey !== undefined) next.hotkey = patch.hotkey;
  if (patch.gain !== undefined) next.gain = clampGain(patch.gain);
  if (next.category !== current.category) next.order = nextOrder(all, next.category, id);
  await requestResult(store.put(next));
  await done;
  tell();
  return withoutBlob(next);
}

export async function deleteSound(id: string): Promise<void> {
  const db = await open();
  const tx = db.transaction("sounds", "readwrite");
  tx.objectStore("sounds").delete(id);
  await transactionDone(tx);
  tell();
}

/** Renumbers the given sounds of one category 0, 1, 2 … in the given order. */
export async function reorderCategory(category: string | null, ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  const db = await open();
  const tx = db.transaction("sounds", "readwrite");
  const store = tx.objectStore("sounds");
  const done = transactionDone(tx);
  const now = Date.now();
  await Promise.all(
    ids.map(async (id, i) => {
      const s = await requestResult(store.get(id) as IDBRequest<StoredSound | undefined>);
      if (s && s.category === category) await requestResult(store.put({ ...s, order: i, updatedAt: now }));
    }),
  );
  await done;
  tell();
}

export async function getSoundBlob(id: string): Promise<Blob | null> {
  const db = await open();
  const s = await requestResult(
    db.transaction("sounds").objectStore("sounds").get(id) as IDBRequest<StoredSound | undefined>,
  );
  return s?.blob ?? null;
}

export async function getSoundboardPrefs(): Promise<SoundboardPrefs> {
  const db = await open();
  const raw = await requestResult(db.transaction("prefs").objectStore("prefs").get("prefs"));
  const f = (raw ?? {}) as Partial<Record<keyof SoundboardPrefs, unknown>>;
  return {
    masterGain: f.masterGain === undefined ? defaultPrefs.masterGain : clampGain(f.masterGain),
    monitorGain: f.monitorGain === undefined ? defaultPrefs.monitorGain : clampGain(f.monitorGain),
  };
}

export async function setSoundboardPrefs(patch: Partial<SoundboardPrefs>): Promise<SoundboardPrefs> {
  const next = { ...(await getSoundboardPrefs()) };
  if (patch.masterGain !== undefined) next.masterGain = clampGain(patch.masterGain);
  if (patch.monitorGain !== undefined) next.monitorGain = clampGain(patch.monitorGain);
  const db = await open();
  const tx = db.transaction("prefs", "readwrite");
  tx.objectStore("prefs").put(next, "prefs");
  await transactionDone(tx);
  return next;
}
