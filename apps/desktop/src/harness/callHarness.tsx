// Test builds only: the signed-in page's providers and the conversation page, without the route
// guards of device set-up, so the browser tests can call between real pages before a device exists.
// window.callHarness lets a test sign in, open a conversation and read what the call shows.
import "../styles/index.css";
import { Room, RoomEvent, type RemoteTrack } from "livekit-client";
import { useEffect } from "react";
import { createRoot } from "react-dom/client";
import { MemoryRouter, Route, Routes, useNavigate } from "react-router-dom";
import { CallOverlays } from "../components/call/CallOverlays";
import { setCallEventWriter, setConversationKeySource } from "../lib/call/conversationAccess";
import { nativeShareFrameStats } from "../lib/call/nativeDisplayCapture";
import { allPipelines } from "../lib/call/remoteAudio";
import type { FramePumpStats } from "../lib/call/shareFrames";
import { ringer } from "../lib/call/ringer";
import {
  updateAudioSettings,
  updateE2eeSettings,
  updatePttSettings,
  updateScreenShareSettings,
} from "../lib/call/settings/stores";
import { addSound } from "../lib/soundboard/store";
import { initI18n, loadSignedInTexts } from "../lib/i18n";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { ConversationPage } from "../pages/chats/ConversationPage";
import { AuthProvider } from "../providers/AuthProvider";
import { CallProvider, useCall, type CallContextValue } from "../providers/CallProvider";
import { ConversationsProvider } from "../providers/ConversationsProvider";
import { FriendshipsProvider } from "../providers/FriendshipsProvider";

interface Harness {
  signIn(accessToken: string, refreshToken: string): Promise<void>;
  open(path: string): void;
  call(): CallContextValue | null;
  room(): Room | null;
  events: string[];
  /**
   * Gives every page the same conversation key, as members that hold it, and turns media
   * encryption on; null takes both away. Pages start without a key and with encryption off (a
   * user's choice), since a call never joins unencrypted while encryption is on.
   */
  useConversationKey(hexKey: string | null): void;
  setE2ee(enabled: boolean): void;
  setPtt(enabled: boolean, key: string): void;
  setShareAudio(enabled: boolean): void;
  /** What the desktop program's share worker counted so far; null outside it or before a share. */
  shareFrames(): FramePumpStats | null;
  setBlur(enabled: boolean): void;
  /** Stores a sound: a sine tone of the given length. */
  addToneSound(name: string, seconds: number): Promise<string>;
  /** The running ring pattern, and whether it sounds now (a context or an element playing). */
  ringing(): { pattern: string | null; sounding: boolean };
  /** The gains of the remote audio of one participant's screen share. */
  screenAudioGains(userId: string): number[];
  /** Benchmark floor: the bare library joins the conversation's room and waits for first audio. */
  bareFirstAudio(conversationId: string): Promise<number>;
  /** Milliseconds (epoch) when the call state first reached the kind, polled every 2 ms. */
  whenKind(kind: string, timeoutMs: number): Promise<number>;
  /** Milliseconds (epoch) when audio energy from others first arrived, polled every 5 ms. */
  whenHeard(timeoutMs: number): Promise<number>;
  /** Benchmark floor of ringing: a bare broadcast on topic; resolves with its arrival (epoch ms). */
  bareListen(topic: string, timeoutMs: number): Promise<number>;
  /** Joins a fresh channel and sends one bare broadcast, as a call signal does; gives the start. */
  bareSend(topic: string): Promise<number>;
}

async function energyOf(room: Room): Promise<number> {
  let energy = 0;
  for (const participant of room.remoteParticipants.values()) {
    for (const pub of participant.audioTrackPublications.values()) {
      const report = await pub.track?.getRTCStatsReport();
      report?.forEach((s: { type: string; kind?: string; totalAudioEnergy?: number }) => {
        if (s.type === "inbound-rtp" && s.kind === "audio") energy += s.totalAudioEnergy ?? 0;
      });
    }
  }
  return energy;
}

function poll(check: () => boolean | Promise<boolean>, everyMs: number, timeoutMs: number): Promise<number> {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + timeoutMs;
    const tick = async () => {
      if (await check()) return resolve(Date.now());
      if (Date.now() > deadline) return reject(new Error("timed out"));
      setTimeout(() => void tick(), everyMs);
    };
    void tick();
  });
}

/** A 16-bit mono WAV file of a sine tone. */
function toneWav(seconds: number, frequency = 660, rate = 48000): Blob {
  const n = Math.floor(seconds * rate);
  const view = new DataView(new ArrayBuffer(44 + 2 * n));
  const text = (at: number, s: string) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  view.setUint32(4, 36 + 2 * n, true);
  text(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, 2 * rate, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++)
    view.setInt16(44 + 2 * i, Math.round(Math.sin((2 * Math.PI * frequency * i) / rate) * 20000), true);
  return new Blob([view.buffer], { type: "audio/wav" });
}

declare global {
  interface Window {
    callHarness: Harness;
  }
}

let latest: CallContextValue | null = null;
let navigateTo: ((path: string) => void) | null = null;

const harness: Harness = {
  async signIn(accessToken, refreshToken) {
    const { error } = await supabaseClient.auth.setSession({
      access_token: accessToken,
      refresh_token: refreshToken,
    });
    if (error) throw error;
  },
  open: (path) => navigateTo?.(path),
  call: () => latest,
  room: () => latest?.room ?? null,
  events: [],
  useConversationKey(hexKey) {
    updateE2eeSettings({ enabled: hexKey !== null });
    if (!hexKey) {
      setConversationKeySource(null);
      return;
    }
    const key = new Uint8Array(hexKey.match(/../g)!.map((h) => parseInt(h, 16)));
    setConversationKeySource(async () => ({ keyVersion: 1, key }));
  },
  setE2ee: (enabled) => void updateE2eeSettings({ enabled }),
  setPtt: (enabled, key) => void updatePttSettings({ enabled, key, keyLabel: key }),
  setShareAudio: (enabled) => void updateScreenShareSettings({ includeSystemAudio: enabled }),
  shareFrames: () => nativeShareFrameStats(),
  setBlur: (enabled) => void updateAudioSettings({ videoBackgroundBlur: enabled }),
  async addToneSound(name, seconds) {
    const file = new File([toneWav(seconds)], `${name}.wav`, { type: "audio/wav" });
    return (await addSound({ file })).id;
  },
  ringing: () => ({
    pattern: ringer.pattern,
    sounding:
      (ringer.ctx !== null && ringer.ctx.state !== "closed") ||
      (ringer.audioEl !== null && !ringer.audioEl.paused),
  }),
  screenAudioGains: (userId) =>
    allPipelines()
      .filter((p) => p.participantId === userId && p.trackSource === "screenshare")
      .map((p) => p.gain.gain.value),
  async bareFirstAudio(conversationId) {
    const { data, error } = await supabaseClient.functions.invoke<{ url: string; token: string }>(
      "mint-livekit-token",
      { body: { conversationId } },
    );
    if (error || !data) throw error ?? new Error("no token");
    const room = new Room();
    const started = Date.now();
    room.on(RoomEvent.TrackSubscribed, (track: RemoteTrack) => {
      if (track.kind === "audio") track.attach();
    });
    await room.connect(data.url, data.token);
    const heard = await poll(async () => (await energyOf(room)) > 0, 5, 20_000);
    await room.disconnect();
    return heard - started;
  },
  whenKind: (kind, timeoutMs) => poll(() => latest?.state.kind === kind, 2, timeoutMs),
  whenHeard: (timeoutMs) =>
    poll(async () => (latest?.room ? (await energyOf(latest.room)) > 0 : false), 5, timeoutMs),
  bareListen: (topic, timeoutMs) =>
    new Promise((resolve, reject) => {
      const channel = supabaseClient.channel(topic);
      const timer = setTimeout(() => {
        void supabaseClient.removeChannel(channel);
        reject(new Error("no broadcast"));
      }, timeoutMs);
      channel.on("broadcast", { event: "ping" }, () => {
        const at = Date.now();
        clearTimeout(timer);
        void supabaseClient.removeChannel(channel);
        resolve(at);
      });
      channel.subscribe((status) => {
        if (status === "SUBSCRIBED") (window as unknown as { bareReady?: string }).bareReady = topic;
      });
    }),
  bareSend: (topic) =>
    new Promise((resolve) => {
      const at = Date.now();
      const channel = supabaseClient.channel(topic);
      channel.subscribe((status) => {
        if (status !== "SUBSCRIBED") return;
        void channel.send({ type: "broadcast", event: "ping", payload: {} }).then(() => {
          void supabaseClient.removeChannel(channel);
        });
        resolve(at);
      });
    }),
};
window.callHarness = harness;
harness.useConversationKey(null);
setCallEventWriter(async (conversationId, text) => {
  harness.events.push(`${conversationId} ${text}`);
});

function Probe() {
  latest = useCall();
  const navigate = useNavigate();
  useEffect(() => {
    navigateTo = (path) => navigate(path);
  }, [navigate]);
  return null;
}

await initI18n("en", () => undefined);
await loadSignedInTexts();
createRoot(document.getElementById("root")!).render(
  <AuthProvider>
    <FriendshipsProvider>
      <ConversationsProvider>
        <CallProvider>
          <MemoryRouter initialEntries={["/chats"]}>
            <Probe />
            <Routes>
              <Route path="/chats/:id" element={<ConversationPage />} />
              <Route path="*" element={<div data-testid="no-conversation" />} />
            </Routes>
            <CallOverlays />
          </MemoryRouter>
        </CallProvider>
      </ConversationsProvider>
    </FriendshipsProvider>
  </AuthProvider>,
);
