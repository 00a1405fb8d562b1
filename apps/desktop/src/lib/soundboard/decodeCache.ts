import { getSoundBlob } from "./store";

// Decoded sounds, so a hotkey plays at once from its second use on: at most 64 buffers, the least
// recently used first out, decoded in one audio context of their own.

export const decodedCacheSize = 64;

/** A least-recently-used map: a read moves an entry to the newest place. */
export class LruCache<V> {
  private readonly entries = new Map<string, V>();
  constructor(private readonly capacity: number) {}

  get(key: string): V | undefined {
    const value = this.entries.get(key);
    if (value !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, value);
    }
    return value;
  }

  set(key: string, value: V): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.capacity) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }

  delete(key: string): void {
    this.entries.delete(key);
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }
}

const cache = new LruCache<AudioBuffer>(decodedCacheSize);
let decoder: BaseAudioContext | null = null;

function decodingContext(): BaseAudioContext {
  if (decoder) return decoder;
  const w = window as unknown as {
    AudioContext?: new () => AudioContext;
    webkitAudioContext?: new () => AudioContext;
  };
  const Context = w.AudioContext ?? w.webkitAudioContext;
  if (!Context) throw new Error("AudioContext unavailable");
  decoder = new Context();
  return decoder;
}

function decode(ctx: BaseAudioContext, bytes: ArrayBuffer): Promise<AudioBuffer> {
  // Older engines answer by callback only; newer ones by both.
  return new Promise((resolve, reject) => {
    const fail = (err: unknown) => reject(err instanceof Error ? err : new Error("decode failed"));
    const result = ctx.decodeAudioData(bytes, resolve, fail) as Promise<AudioBuffer> | undefined;
    result?.then(resolve, fail);
  });
}

export async function getDecodedSound(id: string): Promise<AudioBuffer | null> {
  const cached = cache.get(id);
  if (cached) return cached;
  const blob = await getSoundBlob(id);
  if (!blob) return null;
  const buffer = await decode(decodingContext(), await blob.arrayBuffer());
  cache.set(id, buffer);
  return buffer;
}

export function evictDecodedSound(id: string): void {
  cache.delete(id);
}
