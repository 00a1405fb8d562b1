import { afterEach, describe, expect, it, vi } from "vitest";
import loopbackProcessorSource from "./loopbackProcessor.worklet.js?raw";
import {
  clampShareVolume,
  getShareVolume,
  onShareVolumesChange,
  resetShareVolumes,
  setShareVolume,
} from "./shareVolumes";
import { decodeBase64Bytes, splitStereo, startSystemAudioCapture, type AudioFrame } from "./systemAudio";

// The loopback worklet as the page ships it, run with a stand-in for the worklet scope; the
// capture's start and stop against a fake bridge and audio graph; the share volumes.

interface Processor {
  port: { onmessage: ((e: { data: unknown }) => void) | null };
  available: number;
  process(inputs: unknown[], outputs: Float32Array[][]): boolean;
}

function loadProcessor(): Processor {
  let registered: (new () => Processor) | null = null;
  class AudioWorkletProcessor {
    port = { onmessage: null };
  }
  new Function("AudioWorkletProcessor", "registerProcessor", loopbackProcessorSource)(
    AudioWorkletProcessor,
    (name: string, cls: new () => Processor) => {
      expect(name).toBe("screen-audio-loopback");
      registered = cls;
    },
  );
  return new registered!();
}

const frames = (n: number, value = 0.5) => ({
  left: new Float32Array(n).fill(value),
  right: new Float32Array(n).fill(-value),
});
const render = (p: Processor, n = 128) => {
  const out = [new Float32Array(n).fill(9), new Float32Array(n).fill(9)];
  const alive = p.process([], [out]);
  return { alive, out };
};

describe("loopback worklet", () => {
  it("plays what arrived, left and right apart, and silence once empty without stopping", () => {
    const p = loadProcessor();
    p.port.onmessage!({ data: frames(100) });
    const { alive, out } = render(p);
    expect(alive).toBe(true);
    expect(out[0]!.slice(0, 100).every((v) => v === 0.5)).toBe(true);
    expect(out[1]!.slice(0, 100).every((v) => v === -0.5)).toBe(true);
    expect(out[0]!.slice(100).every((v) => v === 0)).toBe(true);
    expect(render(p).out[0]!.every((v) => v === 0)).toBe(true);
    expect(p.process([], [[]])).toBe(true);
    expect(p.process([], [])).toBe(true);
  });

  it.each([
    ["a burst of 20,000 frames", [20_000], 3840],
    ["a backlog just over the cut", [11_521], 3840],
    ["a backlog at the cut", [11_520], 11_520],
    ["more than the ring holds in pieces", [10_000, 10_000], 3840],
  ])("%s leaves %#", (_what, sizes, left) => {
    const p = loadProcessor();
    for (const n of sizes) p.port.onmessage!({ data: frames(n) });
    expect(p.available).toBe(left);
  });

  it("a mono output gets the left channel", () => {
    const p = loadProcessor();
    p.port.onmessage!({ data: frames(4) });
    const out = [new Float32Array(4)];
    p.process([], [out]);
    expect([...out[0]!]).toEqual([0.5, 0.5, 0.5, 0.5]);
  });
});

describe("frame decoding", () => {
  const encode = (floats: number[]) => {
    const bytes = new Uint8Array(new Float32Array(floats).buffer);
    return btoa(String.fromCharCode(...bytes));
  };
  it.each([
    ["empty", [], null],
    ["one sample", [0.25], null],
    ["one frame", [0.25, -0.25], { left: [0.25], right: [-0.25] }],
    ["an odd sample left over", [0.5, -0.5, 1, -1, 0.75], { left: [0.5, 1], right: [-0.5, -1] }],
  ])("%s", (_what, floats, expected) => {
    const got = splitStereo(decodeBase64Bytes(encode(floats)));
    expect(got === null ? null : { left: [...got.left], right: [...got.right] }).toEqual(expected);
  });
});

describe("startSystemAudioCapture", () => {
  afterEach(() => {
    delete window.__QUORVIN__;
    vi.unstubAllGlobals();
  });

  function fakeShell(fail?: string) {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    const callbacks = new Map<number, (v: unknown) => void>();
    let next = 1;
    window.__QUORVIN__ = {
      os: "linux",
      invoke: async (cmd, args) => {
        calls.push({ cmd, args: args as Record<string, unknown> });
        if (cmd === "start_system_audio_capture") {
          if (fail) throw new Error(fail);
          return 7;
        }
        return null;
      },
      listen: () => () => undefined,
      transformCallback: (fn) => {
        callbacks.set(next, fn);
        return next++;
      },
      unregisterCallback: (id) => callbacks.delete(id),
      postMessage: () => undefined,
    };
    const posted: { left: Float32Array; right: Float32Array }[] = [];
    const closed: boolean[] = [];
    class FakeContext {
      state = "running";
      audioWorklet = { addModule: async () => undefined };
      createMediaStreamDestination = () => ({ stream: { getTracks: () => [{ stop: () => undefined }] } });
      close = async () => void closed.push(true);
      resume = async () => undefined;
    }
    class FakeNode {
      port = { postMessage: (m: { left: Float32Array; right: Float32Array }) => posted.push(m) };
      connect = () => undefined;
      disconnect = () => undefined;
    }
    vi.stubGlobal("AudioContext", FakeContext);
    vi.stubGlobal("AudioWorkletNode", FakeNode);
    const deliver = (frame: AudioFrame) => {
      const channel = calls.find((c) => c.cmd === "start_system_audio_capture")!.args.channel as {
        id: number;
      };
      callbacks.get(channel.id)!({ message: frame, index: 0 });
    };
    return { calls, posted, closed, deliver };
  }

  it("outside the desktop shell it is unavailable", async () => {
    await expect(startSystemAudioCapture()).rejects.toMatchObject({
      name: "SystemAudioUnavailable",
      message: expect.stringMatching(/^system audio unavailable: .*desktop shell/),
    });
  });

  it("feeds the frames to the worklet and stops the native capture once", async () => {
    const shell = fakeShell();
    const capture = await startSystemAudioCapture();
    expect(capture.captureId).toBe(7);
    const floats = new Float32Array([0.1, 0.2, 0.3, 0.4]);
    shell.deliver({
      captureId: 7,
      sampleRate: 48000,
      channels: 2,
      samplesBase64: btoa(String.fromCharCode(...new Uint8Array(floats.buffer))),
    });
    expect(shell.posted).toHaveLength(1);
    expect([...shell.posted[0]!.left]).toEqual([floats[0], floats[2]]);
    await capture.stop();
    await capture.stop();
    expect(shell.calls.filter((c) => c.cmd === "stop_system_audio_capture")).toEqual([
      { cmd: "stop_system_audio_capture", args: { captureId: 7 } },
    ]);
    expect(shell.closed).toHaveLength(1);
  });

  it("a failed native start closes the graph and says why", async () => {
    const shell = fakeShell("failed to spawn audio thread: busy");
    await expect(startSystemAudioCapture()).rejects.toThrow(
      "system audio unavailable: failed to spawn audio thread: busy",
    );
    expect(shell.closed).toHaveLength(1);
  });
});

describe("share volumes", () => {
  afterEach(() => {
    resetShareVolumes();
    document.body.innerHTML = "";
  });

  it.each([
    [5, 2],
    [-1, 0],
    [Number.NaN, 1],
    [0.4, 0.4],
  ])("%s is kept as %s", (given, kept) => {
    expect(clampShareVolume(given)).toBe(kept);
  });

  it("sets the sharer's screen-audio elements, capped at 1, and tells only real changes", () => {
    document.body.innerHTML = `
      <audio data-participant='u"1' data-track-source="screenshare"></audio>
      <audio data-participant='u"1'></audio>`;
    const [screen, voice] = document.querySelectorAll("audio");
    const seen: number[] = [];
    const off = onShareVolumesChange((m) => seen.push(m.get('u"1') ?? 1));
    setShareVolume('u"1', 5);
    expect(getShareVolume('u"1')).toBe(2);
    expect(screen!.volume).toBe(1);
    expect(voice!.volume).toBe(1);
    setShareVolume('u"1', 0.5);
    expect(screen!.volume).toBe(0.5);
    setShareVolume('u"1', 0.5);
    setShareVolume('u"1', Number.NaN);
    expect(seen).toEqual([2, 0.5, 1]);
    resetShareVolumes();
    resetShareVolumes();
    expect(seen).toHaveLength(4);
    off();
  });
});
