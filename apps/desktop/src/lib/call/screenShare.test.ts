import { describe, expect, it, vi } from "vitest";
import { createScreenShareController, displayCaptureRequest, type ShareRoom } from "./screenShare";
import { screenShareDefaults, type ScreenShareSettings } from "./settings/stores";
import type { SystemAudioCapture } from "./systemAudio";

// The own share against a fake participant and a fake native capture: what the display capture is
// asked for, what is stored, and when the computer's sound is added and ended.

class FakeTrack extends EventTarget {
  end() {
    this.dispatchEvent(new Event("ended"));
  }
}

function fakeRoom(
  options: { sharing?: boolean; webAudio?: boolean; refuse?: boolean; published?: Promise<void> } = {},
) {
  const video = new FakeTrack();
  const log: string[] = [];
  let sharing = options.sharing ?? false;
  let screenAudio: MediaStreamTrack[] = [];
  // The library unpublishes a share whose video track ended.
  video.addEventListener("ended", () => void (sharing = false));
  const room: ShareRoom = {
    isSharing: () => sharing,
    enableShare: async (request) => {
      log.push(`enable ${JSON.stringify(request)}`);
      if (options.refuse) throw new DOMException("Permission denied", "NotAllowedError");
      sharing = true;
      if (options.webAudio) screenAudio = [new FakeTrack() as unknown as MediaStreamTrack];
    },
    disableShare: async () => {
      sharing = false;
      log.push("disable");
    },
    publishesScreenAudio: () => screenAudio.length > 0,
    publishScreenAudio: async (track) => {
      await options.published;
      screenAudio.push(track);
      log.push("publish audio");
    },
    unpublishScreenAudio: async (track) => {
      screenAudio = track ? screenAudio.filter((t) => t !== track) : [];
      log.push("unpublish audio");
    },
    shareVideoTrack: () => video as unknown as MediaStreamTrack,
  };
  return { room, log, video, audio: () => screenAudio };
}

function fakeCapture(fail?: string, started?: Promise<void>) {
  const audio = new FakeTrack();
  let stops = 0;
  const start = vi.fn(async (): Promise<SystemAudioCapture> => {
    await started;
    if (fail) throw new Error(fail);
    return {
      captureId: 3,
      stream: { getAudioTracks: () => [audio] } as unknown as MediaStream,
      stop: async () => void (stops += 1),
    };
  });
  return { start, audio, stops: () => stops };
}

function controller(settings: Partial<ScreenShareSettings>, capture = fakeCapture()) {
  const stored: Partial<ScreenShareSettings>[] = [];
  const warn = vi.fn();
  const c = createScreenShareController({
    startSystemAudio: capture.start,
    settings: () => ({ ...screenShareDefaults(), ...settings }),
    store: (patch) => stored.push(patch),
    log: { warn, error: warn },
  });
  return { c, stored, warn, capture };
}

describe("display capture request", () => {
  it.each([
    ["auto", {}, {}, { width: 3840, height: 2160, frameRate: 60 }],
    ["auto with an override", { framerateOverride: 24 }, {}, { width: 3840, height: 2160, frameRate: 24 }],
    ["720p30", { preset: "720p30" as const }, {}, { width: 1280, height: 720, frameRate: 30 }],
    [
      "an option over the settings",
      { preset: "720p30" as const },
      { preset: "1080p60" as const, framerate: null },
      { width: 1920, height: 1080, frameRate: 60 },
    ],
  ])("%s", (_what, settings, options, resolution) => {
    const { request } = displayCaptureRequest({ ...screenShareDefaults(), ...settings }, options);
    expect(request.resolution).toEqual(resolution);
    expect(request.contentHint).toBe("detail");
  });
});

describe("screen share", () => {
  it("while sharing, a start does nothing and stores nothing", async () => {
    const { c, stored } = controller({});
    const r = fakeRoom({ sharing: true });
    expect(await c.start(r.room, { preset: "720p30" })).toBe(true);
    expect(r.log).toEqual([]);
    expect(stored).toEqual([]);
  });

  it("stores the choice for the next share; a refused picker leaves the share off", async () => {
    const { c, stored, warn } = controller({});
    const r = fakeRoom({ refuse: true });
    expect(await c.start(r.room, { preset: "1080p30", displaySurface: "window" })).toBe(false);
    expect(stored).toEqual([{ preset: "1080p30", displaySurface: "window", framerateOverride: null }]);
    expect(warn).toHaveBeenCalledWith("setScreenShareEnabled failed", expect.anything());
  });

  it("without system audio asked for, no native capture starts", async () => {
    const { c, capture } = controller({ includeSystemAudio: false });
    expect(await c.start(fakeRoom().room)).toBe(true);
    expect(capture.start).not.toHaveBeenCalled();
  });

  it("a web view that brings the display's audio itself needs no native capture", async () => {
    const { c, capture } = controller({ includeSystemAudio: true });
    const r = fakeRoom({ webAudio: true });
    await c.start(r.room);
    expect(r.log[0]).toContain('"audio":true');
    expect(capture.start).not.toHaveBeenCalled();
  });

  it("the native sound is published and ends with the share's own control", async () => {
    const { c, capture } = controller({ includeSystemAudio: true });
    const r = fakeRoom();
    await c.start(r.room);
    expect(r.audio()).toEqual([capture.audio]);
    r.video.end();
    await Promise.resolve();
    expect(r.audio()).toEqual([]);
    expect(capture.stops()).toBe(1);
    await c.stop(r.room);
    expect(capture.stops()).toBe(1);
  });

  it("stopping ends the native capture, the audio and the share", async () => {
    const { c, capture } = controller({ includeSystemAudio: true });
    const r = fakeRoom();
    await c.start(r.room);
    await c.stop(r.room);
    expect(capture.stops()).toBe(1);
    expect(r.log.slice(-2)).toEqual(["unpublish audio", "disable"]);
  });

  // A shared window that closes ends the video while the sound is still on its way.
  it.each([
    ["while its native capture starts", "capture"],
    ["while it is published", "publish"],
  ])("a share that ends %s ends its sound too, and the share is off", async (_when, step) => {
    let go = () => undefined as void;
    const gate = new Promise<void>((resolve) => (go = resolve));
    const capture = fakeCapture(undefined, step === "capture" ? gate : undefined);
    const { c } = controller({ includeSystemAudio: true }, capture);
    const r = fakeRoom({ published: step === "publish" ? gate : undefined });
    const started = c.start(r.room);
    await vi.waitFor(() => expect(capture.start).toHaveBeenCalled());
    r.video.end();
    go();
    expect(await started).toBe(false);
    expect(r.audio()).toEqual([]);
    expect(capture.stops()).toBe(1);
  });

  it("native sound that cannot start leaves the video share running", async () => {
    const { c, warn } = controller({ includeSystemAudio: true }, fakeCapture("system audio unavailable: no"));
    const r = fakeRoom();
    expect(await c.start(r.room)).toBe(true);
    expect(r.room.isSharing()).toBe(true);
    expect(warn).toHaveBeenCalledWith(
      "screen-share: native system-audio unavailable, sharing video only",
      "system audio unavailable: no",
    );
  });
});
