import type { Room } from "livekit-client";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { playCallTone } from "../lib/call/callTones";
import { activeConversationKey, writeCallEvent } from "../lib/call/conversationAccess";
import { callEventText } from "../lib/call/engine/callEvents";
import {
  createCallEngine,
  type CallEngine,
  type CallSnapshot,
  type RemoteScreenShare,
  type SessionInfo,
} from "../lib/call/engine/engine";
import type { CallMode, CallState } from "../lib/call/engine/state";
import { lazyLivekitMedia } from "../lib/call/lazyMedia";
import type { CallMixer } from "../lib/call/mixer";
import { onParticipantVolumesChange } from "../lib/call/participantVolumes";
import { startPushToTalk } from "../lib/call/pushToTalk";
import type { ScreenShareOptions } from "../lib/call/screenShare";
import { getAudioSettings, onAudioSettingsChange } from "../lib/call/settings/stores";
import { onShareVolumesChange } from "../lib/call/shareVolumes";
import { listenCallSignals, sendCallSignal, type MediaKind } from "../lib/call/signals";
import { startVoiceHotkeys } from "../lib/call/voiceHotkeyRuntime";
import { setCallWakeLock } from "../lib/call/wakeLock";
import { sendNotification } from "../lib/system/osNotify";
import { startSoundboardHotkeys } from "../lib/soundboard/hotkeys";
import { playSound } from "../lib/soundboard/playback";
import { getSoundboardPrefs, listSounds, setSoundboardPrefs } from "../lib/soundboard/store";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { useAuth } from "./AuthProvider";
import { useConversationsContext } from "./ConversationsProvider";
import { createProviderContext } from "./providerContext";

export type { CallState, CallMode };

type RemoteParticipantOf<R> = R extends { remoteParticipants: Map<string, infer P> } ? P : never;

export interface CallContextValue extends Omit<
  CallSnapshot<Room>,
  "remoteParticipants" | "remoteScreenShares"
> {
  remoteParticipants: RemoteParticipantOf<Room>[];
  remoteScreenShares: readonly RemoteScreenShare<import("livekit-client").RemoteTrack>[];
  startCall(conversationId: string, kind?: MediaKind): void;
  joinActiveCall(conversationId: string, kind?: MediaKind): void;
  acceptIncoming(kind?: MediaKind): void;
  rejectIncoming(): void;
  hangup(): void;
  dismissLastCall(): void;
  toggleMute(): void;
  toggleDeafen(): void;
  toggleCamera(): void;
  startScreenShare(options?: ScreenShareOptions): void;
  stopScreenShare(): void;
  toggleScreenShare(): void;
  watchShare(userId: string): void;
  stopWatchingShare(userId: string): void;
  dismissShare(userId: string): void;
  setScreenShareAudioMuted(userId: string, muted: boolean): void;
  playSoundboard(soundId: string, options?: { overlap?: boolean }): void;
  stopSoundboard(soundId?: string): void;
  setSoundboardMasterGain(value: number): void;
  setSoundboardMonitorGain(value: number): void;
  setAudioInputDevice(deviceId: string | null): void;
  setAudioOutputDevice(deviceId: string | null): void;
  retryMic(): void;
  clearMicError(): void;
  setCallMode(mode: CallMode): void;
  setFocusedId(id: string | null): void;
}

const [CallContext, useCall] = createProviderContext<CallContextValue>("useCall", "CallProvider");
export { CallContext, useCall };

const media = lazyLivekitMedia({
  client: supabaseClient,
  conversationKey: activeConversationKey,
  soundboardLevels: getSoundboardPrefs,
});

/** The page's one call: a thin shell over the call engine, mounted outside the router. */
export function CallProvider({ children }: { children: ReactNode }) {
  const { session, profile } = useAuth();
  const { conversations } = useConversationsContext();
  const userId = session?.user.id ?? null;
  const sessionRef = useRef<SessionInfo>({ userId: null, presence: "online", conversations: [] });
  sessionRef.current = {
    userId,
    presence: profile?.presenceState ?? "online",
    conversations,
  };

  const [engine] = useState<CallEngine<Room>>(() =>
    createCallEngine<Room>({
      session: () => sessionRef.current,
      media,
      sendSignal: (to, signal) => sendCallSignal(supabaseClient, to, signal),
      emitCallEvent: (conversationId, status, mediaKind, durationSec, callerUserId) =>
        writeCallEvent(conversationId, callEventText(status, mediaKind, durationSec, callerUserId)),
      notify: (text) => void sendNotification(text),
      tone: playCallTone,
      onKind: (kind) =>
        setCallWakeLock(
          kind === "connected" || kind === "connecting" || kind === "reconnecting" || kind === "outgoing",
        ),
      soundboard: {
        async play(mixer, soundId, options) {
          const sound = (await listSounds()).find((s) => s.id === soundId);
          if (!sound) return false;
          return (await playSound(mixer as CallMixer, sound, options)) !== null;
        },
        setMasterGain: async (value) => (await setSoundboardPrefs({ masterGain: value })).masterGain,
        setMonitorGain: async (value) => (await setSoundboardPrefs({ monitorGain: value })).monitorGain,
      },
      runtimes: {
        pushToTalk: ({ open }) => startPushToTalk({ open }),
        voiceHotkeys: (ops) => startVoiceHotkeys(ops),
        soundboardHotkeys: startSoundboardHotkeys,
      },
    }),
  );
  const snap = useSyncExternalStore(engine.subscribe, engine.getSnapshot);

  useEffect(() => {
    if (!userId) return;
    return listenCallSignals(supabaseClient, userId, (signal) => engine.handleSignal(signal));
  }, [engine, userId]);

  // A signed-out page takes part in no call.
  useEffect(() => {
    if (!userId) void engine.hangup();
  }, [engine, userId]);

  // The microphone follows noise suppression, the camera follows the blur setting.
  useEffect(() => {
    let seen = getAudioSettings();
    return onAudioSettingsChange((next) => {
      const before = seen;
      seen = next;
      const room = engine.getSnapshot().room;
      if (!room) return;
      if (next.noiseSuppression !== before.noiseSuppression) void engine.retryMic();
      if (next.videoBackgroundBlur !== before.videoBackgroundBlur) {
        void import("../lib/call/room").then((m) => m.followBlurSetting(room));
      }
    });
  }, [engine]);

  // Volumes set in the menus reach the gains of the playing tracks at once.
  useEffect(() => {
    const offParticipants = onParticipantVolumesChange(() => engine.refreshGains());
    const offShares = onShareVolumesChange(() => engine.refreshGains());
    return () => {
      offParticipants();
      offShares();
    };
  }, [engine]);

  // Escape leaves the full-window layout.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const s = engine.getSnapshot();
      const live =
        s.state.kind === "connected" || s.state.kind === "connecting" || s.state.kind === "reconnecting";
      if (event.key === "Escape" && s.callMode === "fullscreen" && live) engine.setCallMode("grid");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [engine]);

  useEffect(() => () => void engine.dispose(), [engine]);

  const value = useMemo<CallContextValue>(
    () => ({
      ...snap,
      remoteParticipants: snap.remoteParticipants as CallContextValue["remoteParticipants"],
      remoteScreenShares: snap.remoteScreenShares as CallContextValue["remoteScreenShares"],
      startCall: (id, kind) => void engine.startCall(id, kind),
      joinActiveCall: (id, kind) => void engine.joinActiveCall(id, kind),
      acceptIncoming: (kind) => void engine.acceptIncoming(kind),
      rejectIncoming: () => engine.rejectIncoming(),
      hangup: () => void engine.hangup(),
      dismissLastCall: () => engine.dismissLastCall(),
      toggleMute: () => engine.toggleMute(),
      toggleDeafen: () => engine.toggleDeafen(),
      toggleCamera: () => void engine.toggleCamera(),
      startScreenShare: (options) => void engine.startScreenShare(options),
      stopScreenShare: () => void engine.stopScreenShare(),
      toggleScreenShare: () => void engine.toggleScreenShare(),
      watchShare: (id) => engine.watchShare(id),
      stopWatchingShare: (id) => engine.stopWatchingShare(id),
      dismissShare: (id) => engine.dismissShare(id),
      setScreenShareAudioMuted: (id, muted) => engine.setScreenShareAudioMuted(id, muted),
      playSoundboard: (id, options) =>
        void engine
          .playSoundboard(id, options)
          .catch((err: unknown) => console.warn("playSoundboard failed", err)),
      stopSoundboard: (id) => engine.stopSoundboard(id),
      setSoundboardMasterGain: (v) => void engine.setSoundboardMasterGain(v),
      setSoundboardMonitorGain: (v) => void engine.setSoundboardMonitorGain(v),
      setAudioInputDevice: (id) => void engine.setAudioInputDevice(id),
      setAudioOutputDevice: (id) => void engine.setAudioOutputDevice(id),
      retryMic: () => void engine.retryMic(),
      clearMicError: () => engine.clearMicError(),
      setCallMode: (mode) => engine.setCallMode(mode),
      setFocusedId: (id) => engine.setFocusedId(id),
    }),
    [snap, engine],
  );
  return <CallContext.Provider value={value}>{children}</CallContext.Provider>;
}
