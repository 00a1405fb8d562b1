import type { Room } from "livekit-client";
import type { CallMedia } from "./engine/engine";
import type { LivekitMediaDeps } from "./room";
import { updateAudioSettings } from "./settings/stores";

// The media layer with the media library loaded at the first call, not with the page: the
// library is the largest part of the front end and the sign-in page needs none of it.

type Media = CallMedia<Room>;
type Op = Exclude<keyof Media, "prepare">;
type AsyncKey = {
  [K in Op]: ReturnType<Media[K]> extends Promise<unknown> ? K : never;
}[Op];

export function lazyLivekitMedia(deps: LivekitMediaDeps): Media & { loaded(): Promise<Media> } {
  let ready: Media | null = null;
  let loading: Promise<Media> | null = null;
  const load = (): Promise<Media> => {
    loading ??= import("./room")
      .then((m) => (ready = m.createLivekitMedia(deps)))
      .catch((err: unknown) => {
        loading = null;
        throw err;
      });
    return loading;
  };
  const later = <K extends AsyncKey>(key: K): Media[K] =>
    ((...args: unknown[]) =>
      load().then((media) => (media[key] as (...a: unknown[]) => Promise<unknown>)(...args))) as Media[K];
  return {
    loaded: load,
    // The page loads the library while a call rings, so accepting does not wait for it.
    prepare: () => void load().catch(() => undefined),
    fetchToken: later("fetchToken"),
    createRoom: later("createRoom"),
    connect: later("connect"),
    roomSession: later("roomSession"),
    enableE2ee: later("enableE2ee"),
    startMic: later("startMic"),
    startCamera: later("startCamera"),
    setCamera: later("setCamera"),
    startScreenShare: later("startScreenShare"),
    disconnect: later("disconnect"),
    switchOutput: later("switchOutput"),
    // Without the library there is no room, and so nothing to do.
    cameraEnabled: (room) => ready?.cameraEnabled(room) ?? false,
    broadcastPresence: (room, deafened, muted) => ready?.broadcastPresence(room, deafened, muted),
    enterPresence: (conversationId, userId) => {
      if (!ready) throw new Error("media library not loaded");
      return ready.enterPresence(conversationId, userId);
    },
    refreshRemoteGains: (state) => ready?.refreshRemoteGains(state),
    stopScreenShare: async (room) => ready?.stopScreenShare(room),
    stopNativeCapture: async () => ready?.stopNativeCapture(),
    switchMicrophone: async (mixer, deviceId) => {
      if (ready) return ready.switchMicrophone(mixer, deviceId);
      updateAudioSettings({ inputDeviceId: deviceId });
    },
  };
}
