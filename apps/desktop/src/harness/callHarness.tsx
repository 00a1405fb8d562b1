// Test builds only: the signed-in page's providers and the conversation page, without the route
// guards of device set-up, so the browser tests can call between real pages before a device exists.
// window.callHarness lets a test sign in, open a conversation and read what the call shows.
import "../styles/index.css";
import type { Room } from "livekit-client";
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
  /**
   * Benchmark floor: the bare library joins the conversation's room as a page of its own would
   * (a token from the same function, the same key derivation into the library's own key provider
   * and worker, the same room options) and waits for the first sound from one participant and,
   * when asked, the first decoded video frame. Milliseconds from the start of the token request;
   * null for what did not come within the wait.
   */
  bareJoin(
    conversationId: string,
    hexKey: string,
    from: string,
    withVideo: boolean,
    timeoutMs: number,
  ): Promise<{
    token: number;
    connected: number;
    subscribed: number;
    audio: number | null;
    video: number | null;
  }>;
  /** Milliseconds (epoch) when the call state first reached the kind, polled every 2 ms. */
  whenKind(kind: string, timeoutMs: number): Promise<number>;
  /** Milliseconds (epoch) when sound from others (or from one) first played here, polled every 5 ms. */
  whenHeard(timeoutMs: number, from?: string): Promise<number>;
  /** Milliseconds (epoch) when a video frame from others (or from one) was first decoded, polled every 5 ms. */
  whenSeen(timeoutMs: number, from?: string): Promise<number>;
  /** Benchmark floor of ringing: a bare broadcast on topic; resolves with its arrival (epoch ms). */
  bareListen(topic: string, timeoutMs: number): Promise<number>;
  /** Joins a fresh channel and sends one bare broadcast, as a call signal does; gives the start. */
  bareSend(topic: string): Promise<number>;
}

type InboundStats = { type: string; kind?: string; framesDecoded?: number };

/** The decoded video frames of one other participant's tracks. */
async function framesFrom(room: Room, from?: string): Promise<number> {
  let sum = 0;
  for (const participant of room.remoteParticipants.values()) {
    if (from !== undefined && participant.identity !== from) continue;
    for (const pub of participant.videoTrackPublications.values()) {
      const report = await pub.track?.getRTCStatsReport();
      report?.forEach((s: InboundStats) => {
        if (s.type === "inbound-rtp" && s.kind === "video") sum += s.framesDecoded ?? 0;
      });
    }
  }
  return sum;
}

// What a page plays is read from its audio graph: the statistics' audio energy is measured after
// the element's volume, and the call mutes its elements and plays through the graph.
const taps = new WeakMap<AudioNode, AnalyserNode>();

/** Whether the newest samples at a node are sound (RMS above -34 dBFS), not silence. */
function sounding(node: AudioNode): boolean {
  let analyser = taps.get(node);
  if (!analyser) {
    analyser = node.context.createAnalyser();
    analyser.fftSize = 1024;
    node.connect(analyser);
    taps.set(node, analyser);
  }
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
  let sum = 0;
  for (const x of samples) sum += x * x;
  return Math.sqrt(sum / samples.length) > 0.02;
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
  async bareJoin(conversationId, hexKey, from, withVideo, timeoutMs) {
    // Loaded before the clock starts, as a page that bundles the library has it.
    const [{ ExternalE2EEKeyProvider, Room, RoomEvent }, { mediaKeyText }, { roomOptions }, worker] =
      await Promise.all([
        import("livekit-client"),
        import("../lib/call/mediaE2ee"),
        import("../lib/call/room"),
        import("livekit-client/e2ee-worker?worker"),
      ]);
    const key = new Uint8Array(hexKey.match(/../g)!.map((h) => parseInt(h, 16)));
    const started = Date.now();
    const { data, error } = await supabaseClient.functions.invoke<{ url: string; token: string }>(
      "mint-livekit-token",
      { body: { conversationId } },
    );
    if (error || !data) throw error ?? new Error("no token");
    const minted = Date.now();
    const keyProvider = new ExternalE2EEKeyProvider();
    await keyProvider.setKey(await mediaKeyText(conversationId, { keyVersion: 1, key }));
    const room = new Room({ ...roomOptions(), e2ee: { keyProvider, worker: new worker.default() } });
    const elements: HTMLMediaElement[] = [];
    const ctx = new AudioContext();
    const heardNodes: AudioNode[] = [];
    let subscribed = 0;
    room.on(RoomEvent.TrackSubscribed, (track, _publication, participant) => {
      if (track.kind === "audio" && participant.identity === from) subscribed = Date.now();
      const element = track.attach();
      document.body.appendChild(element);
      elements.push(element);
      if (track.kind === "audio" && participant.identity === from)
        heardNodes.push(ctx.createMediaStreamSource(new MediaStream([track.mediaStreamTrack])));
    });
    try {
      await room.setE2EEEnabled(true);
      await room.connect(data.url, data.token);
      const connected = Date.now();
      const since = (at: number | null) => (at === null ? null : at - started);
      const [heard, seen] = await Promise.all([
        poll(() => heardNodes.some(sounding), 5, timeoutMs).catch(() => null),
        withVideo
          ? poll(async () => (await framesFrom(room, from)) > 0, 5, timeoutMs).catch(() => null)
          : null,
      ]);
      return {
        token: minted - started,
        connected: connected - started,
        subscribed: subscribed - started,
        audio: since(heard),
        video: since(seen),
      };
    } finally {
      await room.disconnect();
      for (const element of elements) element.remove();
      await ctx.close();
    }
  },
  whenKind: (kind, timeoutMs) => poll(() => latest?.state.kind === kind, 2, timeoutMs),
  whenHeard: (timeoutMs, from) =>
    poll(
      () =>
        allPipelines().some(
          (p) =>
            p.trackSource === "microphone" &&
            (from === undefined || p.participantId === from) &&
            sounding(p.gain),
        ),
      5,
      timeoutMs,
    ),
  whenSeen: (timeoutMs, from) =>
    poll(async () => (latest?.room ? (await framesFrom(latest.room, from)) > 0 : false), 5, timeoutMs),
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
