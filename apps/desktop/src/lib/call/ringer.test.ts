import { IDBFactory } from "fake-indexeddb";
import { File as NodeFile } from "node:buffer";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Ringer } from "./ringer";
import { resetCallSettingsCache, updateAudioSettings } from "./settings/stores";

// The ringer with fake audio: one pattern at a time, the ringtone's late reads made void, the
// built-in pattern kept whenever the ringtone does not play, volume changes; and the ringtone
// store's limits.

function fakes(options: { ringtone?: boolean; refuse?: boolean } = {}) {
  const contexts: { closed: boolean; notes: number }[] = [];
  const elements: (HTMLAudioElement & { played: number; listeners: Record<string, () => void> })[] = [];
  const revoked: string[] = [];
  let reads = 0;
  let release!: () => void;
  const readGate = new Promise<void>((r) => (release = r));
  class Ctx {
    state = { closed: false, notes: 0 };
    currentTime = 0;
    destination = {};
    constructor() {
      contexts.push(this.state);
    }
    createOscillator = () => {
      this.state.notes += 1;
      return { frequency: {}, connect: () => undefined, start: () => undefined, stop: () => undefined };
    };
    createGain = () => ({
      gain: {
        setValueAtTime: () => undefined,
        linearRampToValueAtTime: () => undefined,
        exponentialRampToValueAtTime: () => undefined,
      },
      connect: () => undefined,
    });
    close = async () => void (this.state.closed = true);
  }
  const ringer = new Ringer({
    AudioContext: Ctx as unknown as new () => AudioContext,
    createAudio: () => {
      const el = {
        played: 0,
        volume: 1,
        loop: false,
        listeners: {} as Record<string, () => void>,
        play: async () => {
          el.played += 1;
          if (options.refuse) throw new DOMException("no", "NotSupportedError");
        },
        pause: () => undefined,
        removeAttribute: () => undefined,
        load: () => undefined,
        addEventListener: (type: string, fn: () => void) => (el.listeners[type] = fn),
      };
      elements.push(el as unknown as (typeof elements)[number]);
      return el as unknown as HTMLAudioElement;
    },
    readRingtone: async () => {
      reads += 1;
      await readGate;
      return options.ringtone ? { blob: new Blob(["x"]) } : null;
    },
    createObjectURL: () => `blob:${elements.length}`,
    revokeObjectURL: (url) => revoked.push(url),
    setInterval: () => 1,
    clearInterval: () => undefined,
  });
  const flush = async () => {
    release();
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { ringer, contexts, elements, revoked, reads: () => reads, flush };
}

describe("ringer", () => {
  beforeEach(() => {
    localStorage.clear();
    resetCallSettingsCache();
  });

  it("starting the same pattern twice restarts nothing", async () => {
    const f = fakes({ ringtone: true });
    f.ringer.start("incoming");
    f.ringer.start("incoming");
    await f.flush();
    expect(f.contexts).toHaveLength(1);
    expect(f.reads()).toBe(1);
    expect(f.elements).toHaveLength(1);
  });

  it("the ringtone takes over only once it plays, at the ringer's volume, following changes", async () => {
    updateAudioSettings({ ringtoneVolume: 0.5 });
    const f = fakes({ ringtone: true });
    f.ringer.start("incoming");
    expect(f.contexts[0]!.notes).toBe(4);
    await f.flush();
    expect(f.elements[0]!.played).toBe(1);
    expect(f.elements[0]!.volume).toBe(0.5);
    expect(f.contexts[0]!.closed).toBe(true);
    updateAudioSettings({ ringtoneVolume: 0.2 });
    expect(f.elements[0]!.volume).toBe(0.2);
    f.ringer.stop();
    expect(f.revoked).toEqual(["blob:0"]);
  });

  it("a ringtone that cannot be played leaves the built-in pattern ringing", async () => {
    const f = fakes({ ringtone: true, refuse: true });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    f.ringer.start("incoming");
    await f.flush();
    expect(f.contexts[0]!.closed).toBe(false);
    expect(f.ringer.interval).not.toBeNull();
    expect(f.revoked).toHaveLength(1);
    vi.restoreAllMocks();
  });

  it("a ringtone that fails later brings the built-in pattern back", async () => {
    const f = fakes({ ringtone: true });
    f.ringer.start("incoming");
    await f.flush();
    expect(f.ringer.ctx).toBeNull();
    f.elements[0]!.listeners.error!();
    expect(f.contexts).toHaveLength(2);
    expect(f.contexts[1]!.closed).toBe(false);
  });

  it("a stop while the ringtone is read keeps it from starting later", async () => {
    const f = fakes({ ringtone: true });
    f.ringer.start("incoming");
    f.ringer.stop();
    await f.flush();
    expect(f.elements).toHaveLength(0);
    expect(f.contexts[0]!.closed).toBe(true);
  });

  it("the outgoing ring never reads the ringtone", async () => {
    const f = fakes({ ringtone: true });
    f.ringer.start("outgoing");
    await f.flush();
    expect(f.reads()).toBe(0);
    expect(f.contexts[0]!.notes).toBe(2);
  });
});

describe("ringtone store", () => {
  beforeEach(() => {
    vi.stubGlobal("indexedDB", new IDBFactory());
    vi.resetModules();
  });
  afterEach(() => vi.unstubAllGlobals());

  const file = (size: number, type = "audio/ogg") =>
    new NodeFile([new Uint8Array(size)], "ring.ogg", { type }) as unknown as File;

  it.each([
    ["exactly 8 MiB", file(8 * 1024 * 1024), null],
    ["one byte more", file(8 * 1024 * 1024 + 1), "ringtone_too_large"],
    ["an empty file", file(0), "empty file"],
    ["not audio", file(3, "image/png"), "ringtone_not_audio"],
  ])("%s", async (_what, f, error) => {
    const store = await import("./ringtoneStore");
    if (error) {
      await expect(store.setIncomingRingtone(f)).rejects.toThrow(error);
      expect(await store.getIncomingRingtone()).toBeNull();
    } else {
      await store.setIncomingRingtone(f);
      expect(await store.getIncomingRingtone()).toMatchObject({ filename: "ring.ogg", mime: "audio/ogg" });
      await store.clearIncomingRingtone();
      expect(await store.getIncomingRingtone()).toBeNull();
    }
  });
});
