import { IDBFactory } from "fake-indexeddb";
import { Blob as NodeBlob, File as NodeFile } from "node:buffer";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LruCache } from "./decodeCache";
import { wantedSoundKeys } from "./hotkeys";
import type { SoundboardSound } from "./store";

// The soundboard against an in-memory IndexedDB (a fresh database and module per test): upload
// limits, names, categories and order, preferences, the decode cache and the hotkey rules.

type Store = typeof import("./store");
let store: Store;

async function freshStore(factory = new IDBFactory()): Promise<Store> {
  vi.stubGlobal("indexedDB", factory);
  // Like the files, the built-in sounds' blobs must survive the structured clone.
  vi.stubGlobal("Blob", NodeBlob);
  vi.resetModules();
  return import("./store");
}

// The tests below start from an empty soundboard: the built-in sounds (tested on their own) go.
beforeEach(async () => {
  store = await freshStore();
  for (const s of await store.listSounds()) await store.deleteSound(s.id);
});
afterEach(() => vi.unstubAllGlobals());

describe("a new soundboard", () => {
  const riff = async (blob: Blob | null) => {
    const bytes = new DataView(await blob!.arrayBuffer());
    const tag = (at: number) => String.fromCharCode(...[0, 1, 2, 3].map((i) => bytes.getUint8(at + i)));
    let loudest = 0;
    for (let at = 44; at + 1 < bytes.byteLength; at += 2)
      loudest = Math.max(loudest, Math.abs(bytes.getInt16(at, true)));
    return {
      head: `${tag(0)} ${tag(8)} ${tag(36)}`,
      pcm: bytes.getUint16(20, true),
      loudest,
      length: bytes.byteLength,
    };
  };

  it("starts with the built-in sounds, each a playable sound of its own", async () => {
    const fresh = await freshStore();
    const sounds = await fresh.listSounds();
    expect(sounds.map((s) => [s.name, s.category, s.order, s.mime])).toEqual([
      ["Ding", null, 0, "audio/wav"],
      ["Tada", null, 1, "audio/wav"],
      ["Boing", null, 2, "audio/wav"],
      ["Ba-dum-tss", null, 3, "audio/wav"],
    ]);
    for (const s of sounds) {
      const wav = await riff(await fresh.getSoundBlob(s.id));
      expect(wav).toMatchObject({ head: "RIFF WAVE data", pcm: 1, length: s.size });
      expect(wav.loudest).toBeGreaterThan(20_000);
      expect(s.size).toBeLessThan(fresh.maxSoundBytes);
    }
    const added = await fresh.addSound({ file: file("horn.mp3", 4) });
    expect(added.order).toBe(4);
  });

  it("adds them once: a deleted one stays gone when the soundboard opens again", async () => {
    const factory = new IDBFactory();
    const first = await freshStore(factory);
    const [ding] = await first.listSounds();
    await first.deleteSound(ding!.id);
    const again = await freshStore(factory);
    expect((await again.listSounds()).map((s) => s.name)).toEqual(["Tada", "Boing", "Ba-dum-tss"]);
  });
});

// Node's own files survive the in-memory database's structured clone.
const file = (name: string, size: number, type = "audio/mpeg") =>
  new NodeFile([new Uint8Array(size)], name, { type }) as unknown as File;

describe("adding sounds", () => {
  it.each([
    ["exactly 5 MiB", file("a.mp3", 5 * 1024 * 1024), null],
    ["one byte more", file("a.mp3", 5 * 1024 * 1024 + 1), "sound_too_large"],
    ["an empty file", file("a.mp3", 0, "text/plain"), "empty file"],
    ["a text file", file("a.txt", 10, "text/plain"), "sound_not_audio"],
    ["a file without a type", file("a", 10, ""), "sound_not_audio"],
  ])("%s", async (_what, f, error) => {
    const added = store.addSound({ file: f });
    if (error) await expect(added).rejects.toThrow(error);
    else await expect(added).resolves.toMatchObject({ size: f.size, gain: 1, hotkey: null });
  });

  it.each([
    ["horn.mp3", undefined, "horn"],
    ["horn", undefined, "horn"],
    ["air.horn.wav", undefined, "air.horn"],
    ["horn.mp3", "  Big horn ", "Big horn"],
    ["horn.mp3", "   ", "Untitled"],
    [".mp3", undefined, "Untitled"],
  ])("%s named %j is stored as %j", async (fileName, name, stored) => {
    const s = await store.addSound({ file: file(fileName, 4), ...(name === undefined ? {} : { name }) });
    expect(s.name).toBe(stored);
  });
});

describe("categories and order", () => {
  it("lists by category (uncategorized last), then order; moves go last; reordering renumbers", async () => {
    const a = await store.addSound({ file: file("a.mp3", 1), category: "Memes" });
    const b = await store.addSound({ file: file("b.mp3", 1), category: "Memes" });
    const c = await store.addSound({ file: file("c.mp3", 1) });
    const d = await store.addSound({ file: file("d.mp3", 1), category: "Alerts" });
    expect([a.order, b.order, c.order, d.order]).toEqual([0, 1, 0, 0]);
    const names = async () => (await store.listSounds()).map((s) => `${s.category ?? "-"}/${s.name}`);
    expect(await names()).toEqual(["Alerts/d", "Memes/a", "Memes/b", "-/c"]);

    const moved = await store.updateSound(c.id, { category: "Memes" });
    expect(moved.order).toBe(2);
    await store.reorderCategory("Memes", [moved.id, b.id, a.id, d.id]);
    expect(await names()).toEqual(["Alerts/d", "Memes/c", "Memes/b", "Memes/a"]);
    expect((await store.listSounds()).find((s) => s.id === d.id)?.order).toBe(0);
  });

  it("updates keep what the patch leaves out, clamp the gain, and refuse a missing sound", async () => {
    const s = await store.addSound({ file: file("a.mp3", 1) });
    const renamed = await store.updateSound(s.id, { name: "  ", hotkey: "KeyQ", gain: 4 });
    expect(renamed).toMatchObject({ name: "a", hotkey: "KeyQ", gain: 1, category: null });
    expect((await store.updateSound(s.id, { hotkey: null, gain: -2 })).gain).toBe(0);
    await expect(store.updateSound("gone", { name: "x" })).rejects.toThrow("sound_not_found");
  });

  it("tells the listeners of every change, and one that throws keeps the others told", async () => {
    const seen: string[] = [];
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    store.onSoundboardChange(() => {
      throw new Error("boom");
    });
    store.onSoundboardChange(() => seen.push("told"));
    const s = await store.addSound({ file: file("a.mp3", 1) });
    await store.reorderCategory(null, []);
    await store.deleteSound(s.id);
    expect(seen).toEqual(["told", "told"]);
    expect(errors).toHaveBeenCalledWith("soundboard change listener threw", expect.any(Error));
    expect(await store.getSoundBlob(s.id)).toBeNull();
    errors.mockRestore();
  });
});

describe("preferences", () => {
  it("defaults, clamps and merges", async () => {
    expect(await store.getSoundboardPrefs()).toEqual({ masterGain: 0.8, monitorGain: 0.5 });
    expect(await store.setSoundboardPrefs({ masterGain: 3 })).toEqual({ masterGain: 1, monitorGain: 0.5 });
    expect(await store.setSoundboardPrefs({ monitorGain: Number.NaN })).toEqual({
      masterGain: 1,
      monitorGain: 0,
    });
    expect(await store.getSoundboardPrefs()).toEqual({ masterGain: 1, monitorGain: 0 });
  });
});

describe("decoded sounds", () => {
  it("the 65th distinct sound drops the least recently used", () => {
    const cache = new LruCache<number>(64);
    for (let i = 0; i < 64; i++) cache.set(`s${i}`, i);
    cache.get("s0");
    cache.set("s64", 64);
    expect(cache.has("s0")).toBe(true);
    expect(cache.has("s1")).toBe(false);
    expect(cache.has("s64")).toBe(true);
  });

  it("decodes once per sound and gives null for a sound that is gone", async () => {
    const decodes: number[] = [];
    vi.stubGlobal(
      "AudioContext",
      class {
        decodeAudioData(bytes: ArrayBuffer, ok: (b: unknown) => void) {
          decodes.push(bytes.byteLength);
          ok({ duration: bytes.byteLength });
          return undefined;
        }
      },
    );
    const { getDecodedSound, evictDecodedSound } = await import("./decodeCache");
    const s = await store.addSound({ file: file("a.mp3", 12) });
    expect(await getDecodedSound(s.id)).toEqual({ duration: 12 });
    await getDecodedSound(s.id);
    expect(decodes).toEqual([12]);
    evictDecodedSound(s.id);
    await getDecodedSound(s.id);
    expect(decodes).toEqual([12, 12]);
    expect(await getDecodedSound("gone")).toBeNull();
  });
});

describe("sound keys", () => {
  const sound = (id: string, hotkey: string | null): SoundboardSound => ({
    id,
    name: id,
    mime: "audio/mpeg",
    size: 1,
    category: null,
    hotkey,
    gain: 1,
    order: 0,
    createdAt: 0,
    updatedAt: 0,
  });

  it.each([
    [
      "a key held by two sounds goes to the first",
      [sound("a", "KeyQ"), sound("b", "KeyQ")],
      "Space",
      { a: "KeyQ" },
    ],
    ["the push-to-talk key goes to none", [sound("a", "KeyV"), sound("b", "KeyW")], "KeyV", { b: "KeyW" }],
    ["sounds without a key are skipped", [sound("a", null), sound("b", "F5")], "Space", { b: "F5" }],
  ])("%s", (_what, sounds, ptt, wanted) => {
    expect(Object.fromEntries(wantedSoundKeys(sounds, ptt))).toEqual(wanted);
  });

  it("outside the desktop shell nothing is registered", async () => {
    const { startSoundboardHotkeys } = await import("./hotkeys");
    const stop = startSoundboardHotkeys(() => undefined);
    expect(typeof stop).toBe("function");
    stop();
  });
});
