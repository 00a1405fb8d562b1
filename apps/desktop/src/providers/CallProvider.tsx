import type { Room } from "livekit-client";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { activeConversationKey, writeCallEvent } from "../lib/call/conversationAccess";
import { callEventText } from "../lib/call/engine/callEvents";
import {
  createCallEngine,
  type CallEngine,
  type CallSnapshot,
  type SessionInfo,
} from "../lib/call/engine/engine";
import type { CallMode, CallState } from "../lib/call/engine/state";
import { startPushToTalk } from "../lib/call/pushToTalk";
import { createLivekitMedia } from "../lib/call/room";
import { onAudioSettingsChange, getAudioSettings } from "../lib/call/settings/stores";
import { listenCallSignals, sendCallSignal, type MediaKind } from "../lib/call/signals";
import { startVoiceHotkeys } from "../lib/call/voiceHotkeyRuntime";
import { sendNotification } from "../lib/osNotify";
import { supabaseClient } from "../lib/supabaseClient";
import { useAuth } from "./AuthProvider";
import { useConversationsContext } from "./ConversationsProvider";
import { createProviderContext } from "./providerContext";

export type { CallState, CallMode };

export interface CallContextValue extends Omit<CallSnapshot<Room>, "remoteParticipants"> {
  remoteParticipants: Room["remoteParticipants"] extends Map<string, infer P> ? P[] : never;
  startCall(conversationId: string, kind?: MediaKind): void;
  joinActiveCall(conversationId: string, kind?: MediaKind): void;
  acceptIncoming(kind?: MediaKind): void;
  rejectIncoming(): void;
  hangup(): void;
  dismissLastCall(): void;
  toggleMute(): void;
  toggleDeafen(): void;
  toggleCamera(): void;
  setAudioInputDevice(deviceId: string | null): void;
  setAudioOutputDevice(deviceId: string | null): void;
  retryMic(): void;
  clearMicError(): void;
  setCallMode(mode: CallMode): void;
  setFocusedId(id: string | null): void;
}

const [CallContext, useCall] = createProviderContext<CallContextValue>("useCall", "CallProvider");
export { CallContext, useCall };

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
      media: createLivekitMedia({
        client: supabaseClient,
        conversationKey: activeConversationKey,
        // The soundboard brings its own levels; until then the mixer keeps full gain.
        soundboardLevels: async () => ({ masterGain: 1, monitorGain: 1 }),
      }),
      sendSignal: (to, signal) => sendCallSignal(supabaseClient, to, signal),
      emitCallEvent: (conversationId, status, mediaKind, durationSec) =>
        writeCallEvent(conversationId, callEventText(status, mediaKind, durationSec)),
      notify: (text) => void sendNotification(text),
      runtimes: {
        pushToTalk: ({ open }) => startPushToTalk({ open }),
        voiceHotkeys: (ops) => startVoiceHotkeys(ops),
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

  // A change of noise suppression rebuilds the microphone of a running call.
  useEffect(() => {
    let seen = getAudioSettings().noiseSuppression;
    return onAudioSettingsChange((next) => {
      if (next.noiseSuppression === seen) return;
      seen = next.noiseSuppression;
      if (engine.getSnapshot().room) void engine.retryMic();
    });
  }, [engine]);

  useEffect(() => () => void engine.dispose(), [engine]);

  const value = useMemo<CallContextValue>(
    () => ({
      ...snap,
      remoteParticipants: snap.remoteParticipants as CallContextValue["remoteParticipants"],
      startCall: (id, kind) => void engine.startCall(id, kind),
      joinActiveCall: (id, kind) => void engine.joinActiveCall(id, kind),
      acceptIncoming: (kind) => void engine.acceptIncoming(kind),
      rejectIncoming: () => engine.rejectIncoming(),
      hangup: () => void engine.hangup(),
      dismissLastCall: () => engine.dismissLastCall(),
      toggleMute: () => engine.toggleMute(),
      toggleDeafen: () => engine.toggleDeafen(),
      toggleCamera: () => void engine.toggleCamera(),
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
