// The new-message chime: the user's own sound from IndexedDB, or a synthesised two-tone default,
// and the stored sound's operations for the settings page.

export const soundLimitBytes = 1_048_576;
export const chimeGapMs = 800;
const databaseName = "velmarin-notification";
const storeName = "sound";
const entryKey = "current";

export interface NotificationSoundEntry {
  filename: string;
  mime: string;
  size: number;
  uploadedAt: number;
  blob: Blob;
}

export type NotificationSoundMeta = Omit<NotificationSoundEntry, "blob">;

type Listener = () => void;
const listeners = new Set<Listener>();

let database: Promise<IDBDatabase> | null = null;

function openDatabase(): Promise<IDBDatabase> {
  database ??= new Promise((resolve, reject) => {
    if (typeof indexedDB === "undefined") {
      reject(new Error("indexedDB open failed"));
      return;
    }
    const request = indexedDB.open(databaseName, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(storeName)) request.result.createObjectStore(storeName);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("indexedDB open failed"));
  });
  return database;
}

async function inStore<T>(
  mode: IDBTransactionMode,
  work: (store: IDBObjectStore) => IDBRequest<T>,
): Promise<T> {
  const db = await openDatabase();
  return new Promise((resolve, reject) => {
    const tx = db.transaction(storeName, mode);
    const request = work(tx.objectStore(storeName));
    tx.oncomplete = () => resolve(request.result);
    tx.onerror = () => reject(tx.error ?? request.error ?? new Error("indexedDB transaction failed"));
    tx.onabort = () => reject(tx.error ?? new Error("indexedDB transaction aborted"));
  });
}

function announce(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (err) {
      console.warn("notification-sound change listener threw", err);
    }
  }
}

function withoutBlob(entry: NotificationSoundEntry): NotificationSoundMeta {
  return { filename: entry.filename, mime: entry.mime, size: entry.size, uploadedAt: entry.uploadedAt };
}

/** Why a file cannot be the sound, checked in this order; null when it can. */
export function soundFileProblem(file: {
  size: number;
  type: string;
}): "empty_file" | "sound_too_large" | "sound_not_audio" | null {
  if (file.size === 0) return "empty_file";
  if (file.size > soundLimitBytes) return "sound_too_large";
  if (!(file.type || "application/octet-stream").startsWith("audio/")) return "sound_not_audio";
  return null;
}

export async function getCustomNotificationSoundMeta(): Promise<NotificationSoundMeta | null> {
  const entry = await inStore<NotificationSoundEntry | undefined>("readonly", (s) => s.get(entryKey));
  return entry ? withoutBlob(entry) : null;
}

export async function setCustomNotificationSound(file: File): Promise<NotificationSoundMeta> {
  const problem = soundFileProblem(file);
  if (problem) throw new Error(problem);
  const entry: NotificationSoundEntry = {
    filename: file.name || "notification.audio",
    mime: file.type || "application/octet-stream",
    size: file.size,
    uploadedAt: Date.now(),
    blob: file,
  };
  await inStore("readwrite", (s) => s.put(entry, entryKey));
  announce();
  return withoutBlob(entry);
}

export async function clearCustomNotificationSound(): Promise<void> {
  await inStore("readwrite", (s) => s.delete(entryKey));
  announce();
}

export function onNotificationSoundChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The chime.

type CustomSound =
  | { state: "unloaded" }
  | { state: "absent" }
  | { state: "failed" }
  | { state: "decoded"; buffer: AudioBuffer };

let context: AudioContext | null = null;
let lastChimeAt = 0;
let custom: CustomSound = { state: "unloaded" };
let loading: Promise<void> | null = null;

function audioContext(): AudioContext | null {
  if (context) return context;
  const Ctor =
    typeof window === "undefined"
      ? undefined
      : (window.AudioContext ??
        (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext);
  if (!Ctor) return null;
  context = new Ctor();
  return context;
}

function loadCustomSound(fresh: boolean): Promise<void> | null {
  if (loading && !fresh) return loading;
  custom = { state: "unloaded" };
  const ctx = audioContext();
  if (!ctx) return null;
  const attempt: Promise<void> = inStore<NotificationSoundEntry | undefined>("readonly", (s) =>
    s.get(entryKey),
  )
    .then(async (entry) => {
      if (!entry) {
        custom = { state: "absent" };
        return;
      }
      const bytes = await entry.blob.arrayBuffer();
      custom = { state: "decoded", buffer: await ctx.decodeAudioData(bytes.slice(0)) };
    })
    .catch((err: unknown) => {
      custom = { state: "failed" };
      console.warn("notification: custom sound decode failed", err);
    })
    .finally(() => {
      if (loading === attempt) loading = null;
    });
  loading = attempt;
  return attempt;
}

function playDefaultChime(ctx: AudioContext): void {
  const master = ctx.createGain();
  master.gain.value = 0.12;
  master.connect(ctx.destination);
  const t0 = ctx.currentTime;
  for (const [frequency, start] of [
    [880, t0],
    [1320, t0 + 0.08],
  ] as const) {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.value = frequency;
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(1, start + 0.015);
    gain.gain.exponentialRampToValueAtTime(0.001, start + 0.28);
    osc.connect(gain);
    gain.connect(master);
    osc.start(start);
    osc.stop(start + 0.3);
  }
}

async function playNow(): Promise<void> {
  const ctx = audioContext();
  if (!ctx) return;
  if (ctx.state === "suspended") {
    try {
      await ctx.resume();
    } catch {
      return;
    }
  }
  if (custom.state === "unloaded" && loading) {
    await Promise.race([loading, new Promise((resolve) => setTimeout(resolve, 500))]);
  }
  if (custom.state === "decoded") {
    const source = ctx.createBufferSource();
    const gain = ctx.createGain();
    gain.gain.value = 1;
    source.buffer = custom.buffer;
    source.connect(gain);
    gain.connect(ctx.destination);
    source.start();
    return;
  }
  playDefaultChime(ctx);
}

/** Plays the chime in the background, at most once per 800 ms. */
export function playNotificationChime(): void {
  const now = Date.now();
  if (now - lastChimeAt < chimeGapMs) return;
  lastChimeAt = now;
  void playNow().catch(() => undefined);
}

if (typeof window !== "undefined") {
  void loadCustomSound(false);
  onNotificationSoundChange(() => void loadCustomSound(true));
}

/** Back to a fresh page life; for tests. */
export function resetNotificationSound(): void {
  context = null;
  lastChimeAt = 0;
  custom = { state: "unloaded" };
  loading = null;
  database = null;
}
