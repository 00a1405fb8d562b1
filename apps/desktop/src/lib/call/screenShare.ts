import { getScreenSharePreset, type ScreenSharePresetName } from "./settings/presets";
import {
  getScreenShareSettings,
  updateScreenShareSettings,
  type ScreenShareSettings,
} from "./settings/stores";
import type { SystemAudioCapture } from "./systemAudio";

// The own screen share: the display capture with the preset's size and rate, and, when the
// settings ask for the computer's sound and the display capture brought none, the native loopback
// capture published as the share's audio. The capture ends with the share, whichever side ends it.

export interface ScreenShareOptions {
  preset?: ScreenSharePresetName;
  displaySurface?: "monitor" | "window" | null;
  framerate?: number | null;
}

export interface DisplayCaptureRequest {
  audio: boolean;
  resolution: { width: number; height: number; frameRate: number };
  displaySurface?: "monitor" | "window";
  contentHint: "detail";
}

/** What the share needs of the room's own participant. */
export interface ShareRoom {
  isSharing(): boolean;
  enableShare(request: DisplayCaptureRequest): Promise<void>;
  disableShare(): Promise<void>;
  publishesScreenAudio(): boolean;
  publishScreenAudio(track: MediaStreamTrack): Promise<void>;
  unpublishScreenAudio(track?: MediaStreamTrack): Promise<void>;
  /** The published share's own video track, whose end means the share ended. */
  shareVideoTrack(): MediaStreamTrack | null;
}

export interface ScreenShareDeps {
  startSystemAudio(): Promise<SystemAudioCapture>;
  settings?: () => ScreenShareSettings;
  store?: (patch: Partial<ScreenShareSettings>) => void;
  log?: Pick<Console, "warn" | "error">;
}

/** The display capture a share asks for; "auto" means up to 3840×2160. */
export function displayCaptureRequest(
  settings: ScreenShareSettings,
  options: ScreenShareOptions,
): { request: DisplayCaptureRequest; stored: Partial<ScreenShareSettings> } {
  const preset = options.preset ?? settings.preset;
  const displaySurface =
    options.displaySurface !== undefined ? options.displaySurface : settings.displaySurface;
  const framerate = options.framerate !== undefined ? options.framerate : settings.framerateOverride;
  const p = getScreenSharePreset(preset);
  const dims = p.dims ?? { width: 3840, height: 2160 };
  return {
    request: {
      audio: settings.includeSystemAudio,
      resolution: { ...dims, frameRate: framerate ?? p.framerate },
      ...(displaySurface ? { displaySurface } : {}),
      contentHint: "detail",
    },
    stored: { preset, displaySurface, framerateOverride: framerate },
  };
}

export interface ScreenShareController {
  /** Answers whether the share is on afterwards. */
  start(room: ShareRoom, options?: ScreenShareOptions): Promise<boolean>;
  stop(room: ShareRoom | null): Promise<void>;
  /** Ends a native capture that runs (leaving the room, a lost connection). */
  stopNative(): Promise<void>;
}

export function createScreenShareController(deps: ScreenShareDeps): ScreenShareController {
  const settingsOf = deps.settings ?? getScreenShareSettings;
  const store = deps.store ?? ((patch) => void updateScreenShareSettings(patch));
  const log = deps.log ?? console;
  let held: SystemAudioCapture | null = null;

  async function release(capture: SystemAudioCapture): Promise<void> {
    if (held === capture) held = null;
    await capture.stop().catch(() => undefined);
  }

  async function withNativeAudio(room: ShareRoom): Promise<void> {
    // The share's end is watched from before its sound starts: a share can end while the sound is
    // still on its way (a shared window that closed), and then takes the sound with it.
    const video = room.shareVideoTrack();
    let shareEnded = false;
    let endOfAudio = () => void (shareEnded = true);
    const onVideoEnded = () => endOfAudio();
    video?.addEventListener("ended", onVideoEnded);
    const over = () => shareEnded || !room.isSharing();
    let capture: SystemAudioCapture | null = null;
    try {
      capture = await deps.startSystemAudio();
      held = capture;
      const track = capture.stream.getAudioTracks()[0];
      if (!track || over()) {
        video?.removeEventListener("ended", onVideoEnded);
        await release(capture);
        return;
      }
      await room.publishScreenAudio(track);
      const current = capture;
      let ended = false;
      endOfAudio = () => {
        if (ended) return;
        ended = true;
        video?.removeEventListener("ended", onVideoEnded);
        void room.unpublishScreenAudio(track).catch(() => undefined);
        if (held?.captureId === current.captureId) void release(current);
      };
      track.addEventListener("ended", endOfAudio);
      if (over()) endOfAudio();
    } catch (err) {
      log.warn(
        "screen-share: native system-audio unavailable, sharing video only",
        (err as Error)?.message ?? err,
      );
      video?.removeEventListener("ended", onVideoEnded);
      if (capture) await release(capture);
    }
  }

  return {
    async start(room, options = {}) {
      if (room.isSharing()) return true;
      const settings = settingsOf();
      const { request, stored } = displayCaptureRequest(settings, options);
      store(stored);
      try {
        await room.enableShare(request);
      } catch (err) {
        log.warn("setScreenShareEnabled failed", err);
        return false;
      }
      if (!settings.includeSystemAudio || room.publishesScreenAudio()) return true;
      await withNativeAudio(room);
      // The share may have ended meanwhile; what is answered is how it is now.
      return room.isSharing();
    },
    async stop(room) {
      const capture = held;
      held = null;
      if (capture)
        await capture.stop().catch((err: unknown) => log.warn("native audio capture stop failed", err));
      if (!room) return;
      await room.unpublishScreenAudio().catch(() => undefined);
      if (room.isSharing()) {
        await room.disableShare().catch((err: unknown) => log.warn("stopScreenShare failed", err));
      }
    },
    async stopNative() {
      const capture = held;
      held = null;
      if (capture) await capture.stop().catch(() => undefined);
    },
  };
}
