import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clampUnit, createCallMixer } from "./mixer";
import { setParticipantVolume, resetParticipantVolumesCache } from "./participantVolumes";
import type { RemoteParticipant, RemoteTrack, RemoteTrackPublication } from "livekit-client";
import {
  attachTrack,
  createPipeline,
  destroyPipeline,
  detachTrack,
  refreshPipelineGains,
  type RemoteAudioState,
} from "./remoteAudio";

// A recording stand-in for the web view's audio graph: every gain stage remembers the values it
// was ramped to, every buffer source whether it was started or stopped.

class FakeParam {
  value = 1;
  targets: number[] = [];
  setTargetAtTime(v: number) {
    this.targets.push(v);
    this.value = v;
  }
}
class FakeNode {
  connected: unknown[] = [];
  connect(n: unknown) {
    this.connected.push(n);
  }
  disconnect() {
    this.connected = [];
  }
}
class FakeGain extends FakeNode {
  gain = new FakeParam();
}
class FakeSource extends FakeNode {
  buffer: unknown = null;
  onended: (() => void) | null = null;
  started = false;
  stopped = false;
  start() {
    this.started = true;
  }
  stop() {
    this.stopped = true;
  }
}
const track = () => ({ stop: vi.fn(), kind: "audio" }) as unknown as MediaStreamTrack;
class FakeContext {
  static last: FakeContext;
  currentTime = 0;
  state = "running";
  destination = new FakeNode();
  gains: FakeGain[] = [];
  sources: FakeSource[] = [];
  output = track();
  closed = false;
  onstatechange: (() => void) | null = null;
  constructor() {
    FakeContext.last = this;
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
  createMediaStreamDestination() {
    return Object.assign(new FakeNode(), { stream: { getAudioTracks: () => [this.output] } });
  }
  createMediaStreamSource() {
    return new FakeNode();
  }
  createMediaElementSource() {
    return new FakeNode();
  }
  createBufferSource() {
    const s = new FakeSource();
    this.sources.push(s);
    return s;
  }
  async resume() {}
  async setSinkId() {}
  async close() {
    this.closed = true;
  }
}
const Ctx = FakeContext as unknown as new () => AudioContext;

beforeEach(() => {
  vi.stubGlobal("MediaStream", class {});
  window.localStorage.clear();
  resetParticipantVolumesCache();
});
afterEach(() => vi.unstubAllGlobals());

describe("the call mixer", () => {
  it.each([
    [0.4, 0.4],
    [-1, 0],
    [1.7, 1],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("clamps gain %s to %s", (v, expected) => expect(clampUnit(v)).toBe(expected));

  it("mute moves only the microphone stage; the published track stays the same", () => {
    const mic = track();
    const mixer = createCallMixer(mic, Ctx);
    const [micGain, soundboard] = FakeContext.last.gains;
    mixer.setMicGain(0);
    mixer.setSoundboardGain(3);
    expect(micGain!.gain.targets).toEqual([0]);
    expect(soundboard!.gain.targets).toEqual([1]);
    expect(mixer.outputTrack).toBe(FakeContext.last.output);
  });

  it("a sound replayed with the same id stops the running copy first, without its end notice", () => {
    const mixer = createCallMixer(track(), Ctx);
    const ended = vi.fn();
    mixer.playBuffer({} as AudioBuffer, { id: "horn", onEnded: ended });
    mixer.playBuffer({} as AudioBuffer, { id: "horn", onEnded: ended });
    const [first, second] = FakeContext.last.sources;
    expect(first!.stopped).toBe(true);
    expect(first!.onended).toBeNull();
    second!.onended!();
    expect(ended).toHaveBeenCalledTimes(1);
  });

  it("destroy stops the microphone and the output, closes the graph, and makes later calls no-ops", () => {
    const mic = track();
    const mixer = createCallMixer(mic, Ctx);
    const ctx = FakeContext.last;
    mixer.destroy();
    mixer.destroy();
    expect(mic.stop).toHaveBeenCalledTimes(1);
    expect(ctx.output.stop).toHaveBeenCalledTimes(1);
    expect(ctx.closed).toBe(true);
    expect(mixer.playBuffer({} as AudioBuffer, { id: "x" })).toMatchObject({ id: "x" });
    expect(ctx.sources).toEqual([]);
  });

  it("fails clearly without an audio graph", () => {
    expect(() => createCallMixer(track(), null)).toThrow("AudioContext unavailable");
  });
});

describe("remote audio gains", () => {
  const state = (over: Partial<RemoteAudioState> = {}): RemoteAudioState => ({
    deafened: false,
    watchingShareUserIds: new Set(),
    screenShareAudioMutedIds: new Set(),
    shareVolume: () => 0.8,
    ...over,
  });

  it("a volume of 150 % goes through the pipeline's gain; the element itself is never heard", () => {
    const el = document.createElement("audio");
    el.setAttribute("data-participant", "user-b");
    document.body.appendChild(el);
    const pipeline = createPipeline(
      el,
      new MediaStream(),
      { trackSid: "TR_1", participantId: "user-b", trackSource: "microphone" },
      Ctx,
    )!;
    setParticipantVolume("user-b", 1.5);
    refreshPipelineGains(state());
    expect((pipeline.gain.gain as unknown as FakeParam).targets.at(-1)).toBe(1.5);
    expect(el.volume).toBe(1);
    expect(el.muted).toBe(true);
    el.muted = false;
    el.dispatchEvent(new Event("volumechange"));
    expect(el.muted).toBe(true);
    refreshPipelineGains(state({ deafened: true }));
    expect((pipeline.gain.gain as unknown as FakeParam).targets.at(-1)).toBe(0);
    destroyPipeline("TR_1");
    el.remove();
  });

  it.each([
    ["not watched", state(), 0],
    ["watched", state({ watchingShareUserIds: new Set(["user-b"]) }), 0.8],
    [
      "watched but silenced",
      state({ watchingShareUserIds: new Set(["user-b"]), screenShareAudioMutedIds: new Set(["user-b"]) }),
      0,
    ],
  ])("screen-share audio %s plays at %s", (_name, s, expected) => {
    const el = document.createElement("audio");
    const pipeline = createPipeline(
      el,
      new MediaStream(),
      { trackSid: "TR_2", participantId: "user-b", trackSource: "screenshare" },
      Ctx,
    )!;
    refreshPipelineGains(s);
    expect((pipeline.gain.gain as unknown as FakeParam).targets.at(-1)).toBe(expected);
    destroyPipeline("TR_2");
  });
});

describe("remote audio elements", () => {
  const state: RemoteAudioState = {
    deafened: false,
    watchingShareUserIds: new Set(),
    screenShareAudioMutedIds: new Set(),
    shareVolume: () => 1,
  };
  // As the library does: it detaches its element before it reports the track gone, and gives an
  // element that left the page to the next track it attaches.
  const element = document.createElement("audio");
  const remote = (sid: string, source: string) =>
    ({
      kind: "audio",
      sid,
      source,
      mediaStreamTrack: track(),
      attach: () => element,
      detach: () => [],
    }) as unknown as RemoteTrack;
  const publication = (source: string) => ({ source }) as unknown as RemoteTrackPublication;
  const who = { identity: "user-b" } as RemoteParticipant;

  it("an ended track's element leaves the page, and plays the next track as that track's alone", () => {
    const share = remote("TR_share", "screen_share_audio");
    attachTrack(share, publication("screen_share_audio"), who, state);
    expect(
      document.querySelectorAll('audio[data-participant="user-b"][data-track-source="screenshare"]'),
    ).toHaveLength(1);
    detachTrack(share);
    expect(element.isConnected).toBe(false);

    const voice = remote("TR_voice", "microphone");
    attachTrack(voice, publication("microphone"), who, state);
    expect(document.querySelectorAll("audio")).toHaveLength(1);
    expect(element.getAttribute("data-livekit-track")).toBe("TR_voice");
    expect(element.hasAttribute("data-track-source")).toBe(false);
    detachTrack(voice);
    expect(document.querySelectorAll("audio")).toHaveLength(0);
  });
});
