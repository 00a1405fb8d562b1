import type { PresenceState } from "../../account/profiles";
import type { CallPresenceEntry } from "../callPresence";
import { CallEncryptionRefused } from "../encryptionRefused";
import { micErrorText } from "../micPipeline";
import type { RemoteAudioState } from "../remoteAudio";
import type { ScreenShareOptions } from "../screenShare";
import { getShareVolume, resetShareVolumes } from "../shareVolumes";
import {
  inviteNotification,
  missedNotification,
  type CallSignal,
  type MediaKind,
  type NotificationText,
} from "../signals";
import {
  aloneTimeoutMs,
  callOf,
  durationSince,
  isInRoom,
  joinGraceMs,
  ringTimeoutMs,
  type CallEventStatus,
  type CallKind,
  type CallMode,
  type CallState,
} from "./state";

// The call engine: plain functions over one call's state, with the room, the signals, the timers
// and the stores handed in. Every handler decides on the state as it is now; a handler that was
// started for one call (a timer, a join's continuation, a room's events) acts only while the state
// still belongs to that call and, for rooms, while its room is still the engine's room.

/** What the engine reads of a media room. */
export interface EngineRoom {
  readonly remoteParticipants: ReadonlyMap<string, unknown>;
}

export interface EngineMixer {
  setMicGain(gain: number): void;
  setSoundboardGain?(gain: number): void;
  setMonitorGain?(gain: number): void;
  /** Stops the sounds with that id, or every sound. */
  stopAll?(id?: string): void;
  destroy(): void;
}

/** A subscribed screen share of another participant. */
export interface RemoteScreenShare<T = unknown> {
  track: T;
  trackSid: string;
  participantId: string;
  participantName: string;
}

/** The stored sounds as the engine plays them into its mixer. */
export interface SoundboardOps {
  /** Answers false when the sound is gone or nothing started. */
  play(
    mixer: EngineMixer,
    soundId: string,
    options: { overlap?: boolean; onEnded: () => void },
  ): Promise<boolean>;
  /** Stores the level and answers it as kept (clamped). */
  setMasterGain(value: number): Promise<number>;
  setMonitorGain(value: number): Promise<number>;
}

export type ConnectionState = "connected" | "reconnecting" | "disconnected";

/** Room events the media layer reports, each bound to the room it came from. */
export interface RoomEvents {
  connectionState(state: ConnectionState): void;
  participantConnected(): void;
  participantDisconnected(): void;
  participantsChanged(): void;
  participantReconnected(): void;
  voicePresence(identity: string, fields: { deafened?: boolean; muted?: boolean }): void;
  /** The own published camera and screen share, after every own publish or unpublish. */
  localTracksChanged(state: { camera: boolean; screen: boolean }): void;
  screenShareSubscribed(share: RemoteScreenShare): void;
  screenShareUnsubscribed(trackSid: string, identity: string | null): void;
}

/** The media layer: token, room, encryption, microphone and camera, presence entry. */
export interface CallMedia<R extends EngineRoom> {
  /** Readies what a join will need while a call rings here (the library's code); never fails. */
  prepare?(): void;
  fetchToken(conversationId: string): Promise<{ url: string; token: string }>;
  /** A new room with its options and handlers; e2ee says whether encryption options were set. */
  createRoom(
    conversationId: string,
    events: RoomEvents,
    audio: () => RemoteAudioState,
  ): Promise<{ room: R; e2ee: boolean }>;
  connect(room: R, url: string, token: string): Promise<void>;
  /** The media server's id of the room session the client is in now ("" while none is known). */
  roomSession(room: R): Promise<string>;
  enableE2ee(room: R): Promise<void>;
  /** A new mixer published in place of the previous one; `muted` holds its microphone closed. */
  startMic(room: R, previous: EngineMixer | null, muted: boolean): Promise<EngineMixer>;
  startCamera(room: R): Promise<void>;
  setCamera(room: R, enabled: boolean): Promise<void>;
  /** The own camera as the library has it now. */
  cameraEnabled(room: R): boolean;
  /** Answers whether the own share is on afterwards; a refused picker leaves it off. */
  startScreenShare(room: R, options: ScreenShareOptions): Promise<boolean>;
  stopScreenShare(room: R | null): Promise<void>;
  disconnect(room: R): Promise<void>;
  broadcastPresence(room: R, deafened: boolean, muted: boolean): void;
  enterPresence(conversationId: string, userId: string): CallPresenceEntry;
  refreshRemoteGains(state: RemoteAudioState): void;
  /** Stores the choice; with a mixer, its microphone is replaced (the old one stays on failure). */
  switchMicrophone(mixer: EngineMixer | null, deviceId: string | null): Promise<void>;
  switchOutput(room: R | null, deviceId: string | null): Promise<void>;
  /** Stops a native system-audio capture of a screen share, if one runs. */
  stopNativeCapture(): Promise<void>;
}

export interface ConversationInfo {
  id: string;
  type: "dm" | "group";
  name: string | null;
  peer: { displayName: string } | null;
  members: readonly { userId: string; accepted: boolean; profile: { displayName: string } | null }[];
}

export interface SessionInfo {
  userId: string | null;
  presence: PresenceState;
  conversations: readonly ConversationInfo[];
}

export type Tone = "join" | "leave" | "end";

/** Runtimes that live while the call is in a given state; each returns its stop function. */
export interface CallRuntimes {
  /** While connected: push-to-talk (open(true) opens the microphone). */
  pushToTalk?(ops: { open: (on: boolean) => void }): () => void;
  /** While connected or reconnecting: the mute and deafen hotkeys. */
  voiceHotkeys?(ops: { toggleMute: () => void; toggleDeafen: () => void }): () => void;
  /** While connected: the sounds' global keys. */
  soundboardHotkeys?(onSound: (soundId: string) => void): () => void;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface CallEngineDeps<R extends EngineRoom> {
  media: CallMedia<R>;
  session(): SessionInfo;
  sendSignal(recipientUserId: string, signal: CallSignal): Promise<void>;
  /** Writes the call's record; callerUserId is who started it, null when not known here. */
  emitCallEvent(
    conversationId: string,
    status: CallEventStatus,
    mediaKind: MediaKind,
    durationSec: number,
    callerUserId: string | null,
  ): Promise<void>;
  notify(text: NotificationText): void;
  soundboard?: SoundboardOps;
  tone?(tone: Tone): void;
  /** Told every change of the state's kind (the wake lock follows it). */
  onKind?(kind: CallKind): void;
  runtimes?: CallRuntimes;
  timers?: Timers;
  now?(): number;
  newCallId?(): string;
  log?: Pick<Console, "warn" | "error">;
}

export interface CallSnapshot<R extends EngineRoom> {
  state: CallState;
  room: R | null;
  remoteParticipants: readonly unknown[];
  isMuted: boolean;
  isDeafened: boolean;
  isE2EEActive: boolean;
  isCameraEnabled: boolean;
  isScreenSharing: boolean;
  remoteScreenShares: readonly RemoteScreenShare[];
  remoteDeafen: Readonly<Record<string, boolean>>;
  remoteMute: Readonly<Record<string, boolean>>;
  lastCallConversationId: string | null;
  micError: string | null;
  callMode: CallMode;
  focusedId: string | null;
  watchingShareUserIds: ReadonlySet<string>;
  dismissedShareUserIds: ReadonlySet<string>;
  screenShareAudioMutedIds: ReadonlySet<string>;
  activeSoundboardIds: ReadonlySet<string>;
}

export interface CallEngine<R extends EngineRoom> {
  getSnapshot(): CallSnapshot<R>;
  subscribe(listener: () => void): () => void;
  startCall(conversationId: string, kind?: MediaKind): Promise<void>;
  joinActiveCall(conversationId: string, kind?: MediaKind): Promise<void>;
  acceptIncoming(kind?: MediaKind): Promise<void>;
  rejectIncoming(): void;
  hangup(): Promise<void>;
  dismissLastCall(): void;
  handleSignal(signal: CallSignal): void;
  toggleMute(): void;
  toggleDeafen(): void;
  toggleCamera(): Promise<void>;
  startScreenShare(options?: ScreenShareOptions): Promise<void>;
  stopScreenShare(): Promise<void>;
  toggleScreenShare(): Promise<void>;
  watchShare(userId: string): void;
  stopWatchingShare(userId: string): void;
  dismissShare(userId: string): void;
  setScreenShareAudioMuted(userId: string, muted: boolean): void;
  playSoundboard(soundId: string, options?: { overlap?: boolean }): Promise<void>;
  stopSoundboard(soundId?: string): void;
  setSoundboardMasterGain(value: number): Promise<void>;
  setSoundboardMonitorGain(value: number): Promise<void>;
  /** The remote gains follow the volumes of this moment (after a volume change elsewhere). */
  refreshGains(): void;
  setAudioInputDevice(deviceId: string | null): Promise<void>;
  setAudioOutputDevice(deviceId: string | null): Promise<void>;
  retryMic(): Promise<void>;
  clearMicError(): void;
  setCallMode(mode: CallMode): void;
  setFocusedId(id: string | null): void;
  /** Ends every runtime and releases the room; for the provider's unmount. */
  dispose(): Promise<void>;
}

const emptySet: ReadonlySet<string> = new Set();

// Sets are replaced only when their content changes, so views redraw only then.
function withOne(set: ReadonlySet<string>, id: string): ReadonlySet<string> {
  return set.has(id) ? set : new Set(set).add(id);
}

function without(set: ReadonlySet<string>, id: string): ReadonlySet<string> {
  if (!set.has(id)) return set;
  const next = new Set(set);
  next.delete(id);
  return next;
}
const presenceResendMs = 1500;

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function createCallEngine<R extends EngineRoom>(deps: CallEngineDeps<R>): CallEngine<R> {
  const { media } = deps;
  const timers = deps.timers ?? realTimers;
  const now = deps.now ?? Date.now;
  const newCallId = deps.newCallId ?? (() => crypto.randomUUID());
  const log = deps.log ?? console;
  const iso = () => new Date(now()).toISOString();

  let snap: CallSnapshot<R> = {
    state: { kind: "idle" },
    room: null,
    remoteParticipants: [],
    isMuted: false,
    isDeafened: false,
    isE2EEActive: false,
    isCameraEnabled: false,
    isScreenSharing: false,
    remoteScreenShares: [],
    remoteDeafen: {},
    remoteMute: {},
    lastCallConversationId: null,
    micError: null,
    callMode: "grid",
    focusedId: null,
    watchingShareUserIds: emptySet,
    dismissedShareUserIds: emptySet,
    screenShareAudioMutedIds: emptySet,
    activeSoundboardIds: emptySet,
  };
  const listeners = new Set<() => void>();

  let room: R | null = null;
  let mixer: EngineMixer | null = null;
  let presence: CallPresenceEntry | null = null;
  let everConnected = false;
  // The room session in which the call last had company. A full reconnect can land in a fresh
  // session of the room after the others left the old one; its last one wrote the call's end.
  let companySession: string | null = null;
  // Who started the current call: the record says so, whoever writes it.
  let callerUserId: string | null = null;
  let pendingInvitees = new Set<string>();
  let mutedBeforeDeafen: boolean | null = null;
  let ringTimer: unknown = null;
  let aloneTimer: unknown = null;
  let joinTimer: unknown = null;
  let stopPtt: (() => void) | null = null;
  // What push-to-talk last asked for; a microphone that starts later follows it.
  let micOpenWanted: boolean | null = null;
  let stopHotkeys: (() => void) | null = null;
  let stopSoundKeys: (() => void) | null = null;

  const state = () => snap.state;
  const me = () => deps.session().userId;
  const quiet = () => deps.session().presence === "dnd";
  const tone = (t: Tone) => deps.tone?.(t);

  function set(patch: Partial<CallSnapshot<R>>): void {
    const before = snap.state.kind;
    snap = { ...snap, ...patch };
    const after = snap.state.kind;
    if (before !== after) onKindChange(after);
    for (const listener of [...listeners]) listener();
  }

  function onKindChange(kind: CallKind): void {
    if (kind === "idle" || kind === "error") {
      snap = {
        ...snap,
        micError: null,
        watchingShareUserIds: emptySet,
        dismissedShareUserIds: emptySet,
        screenShareAudioMutedIds: emptySet,
        callMode: "grid",
        focusedId: null,
      };
      resetShareVolumes();
    }
    if (kind === "connected") {
      stopPtt ??= deps.runtimes?.pushToTalk?.({ open: openMic }) ?? null;
      stopSoundKeys ??= deps.runtimes?.soundboardHotkeys?.((id) => void playSoundboard(id)) ?? null;
    } else {
      if (stopPtt) {
        stopPtt();
        stopPtt = null;
        micOpenWanted = null;
      }
      if (stopSoundKeys) {
        stopSoundKeys();
        stopSoundKeys = null;
      }
    }
    if (kind === "connected" || kind === "reconnecting") {
      stopHotkeys ??= deps.runtimes?.voiceHotkeys?.({ toggleMute, toggleDeafen }) ?? null;
    } else if (stopHotkeys) {
      stopHotkeys();
      stopHotkeys = null;
    }
    deps.onKind?.(kind);
  }

  const conversation = (id: string) => deps.session().conversations.find((c) => c.id === id);

  /** The accepted members of a conversation other than the user. */
  function invitees(conversationId: string): string[] {
    const self = me();
    return (conversation(conversationId)?.members ?? [])
      .filter((m) => m.accepted && m.userId !== self)
      .map((m) => m.userId);
  }

  function send(recipient: string, signal: CallSignal): Promise<void> {
    return deps.sendSignal(recipient, signal).catch((err: unknown) => log.warn("sendCallSignal failed", err));
  }

  function sendCancels(conversationId: string, callId: string): Promise<void[]> {
    const self = me();
    if (!self) return Promise.resolve([]);
    return Promise.all(
      invitees(conversationId).map((id) => send(id, { type: "cancel", callId, byUserId: self })),
    );
  }

  function emit(
    conversationId: string,
    status: CallEventStatus,
    mediaKind: MediaKind,
    durationSec: number,
  ): void {
    deps
      .emitCallEvent(conversationId, status, mediaKind, durationSec, callerUserId)
      .catch((err: unknown) => log.error("emitCallEvent failed", err));
  }

  function noteCompany(r: R): void {
    if (r.remoteParticipants.size === 0) return;
    void media.roomSession(r).then(
      (session) => {
        if (room === r && session !== "") companySession = session;
      },
      () => undefined,
    );
  }

  /** Writes "ended" unless the call had company in another session of the room than this one. */
  function emitEnded(r: R | null, conversationId: string, mediaKind: MediaKind, durationSec: number): void {
    const company = companySession;
    const current = r ? media.roomSession(r).catch(() => "") : Promise.resolve("");
    void current.then((session) => {
      if (company !== null && session !== "" && session !== company) return;
      emit(conversationId, "ended", mediaKind, durationSec);
    });
  }

  function clearTimer(handle: unknown): null {
    if (handle !== null) timers.clear(handle);
    return null;
  }

  function clearTimers(): void {
    ringTimer = clearTimer(ringTimer);
    aloneTimer = clearTimer(aloneTimer);
    joinTimer = clearTimer(joinTimer);
  }

  /** True while the state still belongs to this call and the user is in or entering its room. */
  function isCurrent(callId: string): boolean {
    const s = state();
    return isInRoom(s.kind) && callOf(s)?.callId === callId;
  }

  const remoteList = (r: R | null): unknown[] => (r ? [...r.remoteParticipants.values()] : []);

  const audioState = (): RemoteAudioState => ({
    deafened: snap.isDeafened,
    watchingShareUserIds: snap.watchingShareUserIds,
    screenShareAudioMutedIds: snap.screenShareAudioMutedIds,
    shareVolume: getShareVolume,
  });

  function broadcastOwn(): void {
    if (room) media.broadcastPresence(room, snap.isDeafened, snap.isMuted);
  }

  /** Everything local of a call: mixer, flags, remote maps; the room object itself is dropped. */
  function releaseLocal(): void {
    const old = mixer;
    mixer = null;
    mutedBeforeDeafen = null;
    try {
      old?.destroy();
    } catch {
      // a broken mixer is released all the same
    }
    set({
      room: null,
      remoteParticipants: [],
      remoteScreenShares: [],
      isScreenSharing: false,
      isCameraEnabled: false,
      isDeafened: false,
      remoteDeafen: {},
      remoteMute: {},
      isMuted: false,
      isE2EEActive: false,
      activeSoundboardIds: emptySet,
    });
  }

  async function leaveRoom(): Promise<void> {
    const old = room;
    room = null;
    const entry = presence;
    presence = null;
    if (old) await media.disconnect(old).catch(() => undefined);
    await media.stopNativeCapture().catch(() => undefined);
    releaseLocal();
    if (entry) await entry.leave().catch(() => undefined);
  }

  function markConnected(r: R, conversationId: string, mediaKind: MediaKind, callId: string): void {
    const s = state();
    if (r !== room || s.kind === "connected" || !isCurrent(callId)) return;
    if (r.remoteParticipants.size === 0) return;
    clearTimers();
    everConnected = true;
    set({ state: { kind: "connected", callId, conversationId, mediaKind, startedAt: iso() } });
    noteCompany(r);
  }

  function roomEvents(
    conversationId: string,
    mediaKind: MediaKind,
    callId: string,
    own: () => R | null,
  ): RoomEvents {
    // Events of a room the engine has let go of are void.
    const mine = () => {
      const r = own();
      return r !== null && r === room ? r : null;
    };
    return {
      connectionState(cs) {
        const r = mine();
        if (!r) return;
        const s = state();
        if (cs === "reconnecting" && s.kind === "connected") {
          set({ state: { ...s, kind: "reconnecting" } });
        } else if (cs === "connected" && s.kind === "reconnecting") {
          set({ state: { ...s, kind: "connected" } });
        } else if (cs === "disconnected") {
          clearTimers();
          const lost = isInRoom(s.kind) ? (callOf(s)?.conversationId ?? null) : null;
          room = null;
          const entry = presence;
          presence = null;
          void entry?.leave().catch(() => undefined);
          if (lost !== null) set({ lastCallConversationId: lost });
          if (s.kind !== "idle" && s.kind !== "error") set({ state: { kind: "idle" } });
          // The microphone and any native capture go at once, not at the next join.
          void media.stopNativeCapture().catch(() => undefined);
          releaseLocal();
        }
      },
      participantConnected() {
        const r = mine();
        if (!r) return;
        set({ remoteParticipants: remoteList(r) });
        if (!quiet()) tone("join");
        aloneTimer = clearTimer(aloneTimer);
        markConnected(r, conversationId, mediaKind, callId);
        noteCompany(r);
        broadcastOwn();
        // A newcomer's data path may open a moment after it shows up: tell it once more.
        timers.set(() => {
          if (mine()) broadcastOwn();
        }, presenceResendMs);
      },
      participantDisconnected() {
        const r = mine();
        if (!r) return;
        set({ remoteParticipants: remoteList(r) });
        if (!quiet()) tone("leave");
        const s = state();
        if (s.kind !== "connected" || r.remoteParticipants.size > 0 || aloneTimer !== null) return;
        const aloneCallId = s.callId;
        aloneTimer = timers.set(() => {
          aloneTimer = null;
          const now2 = state();
          if (callOf(now2)?.callId !== aloneCallId) return;
          if (now2.kind === "connected") {
            emitEnded(room, now2.conversationId, now2.mediaKind, durationSince(now2.startedAt, now()));
          }
          set({ state: { kind: "idle" }, lastCallConversationId: null });
          void leaveRoom().then(() => tone("end"));
        }, aloneTimeoutMs);
      },
      participantsChanged() {
        const r = mine();
        if (r) set({ remoteParticipants: remoteList(r) });
      },
      participantReconnected() {
        if (mine()) broadcastOwn();
      },
      voicePresence(identity, fields) {
        if (!mine() || !identity) return;
        if (fields.deafened !== undefined && snap.remoteDeafen[identity] !== fields.deafened) {
          set({ remoteDeafen: { ...snap.remoteDeafen, [identity]: fields.deafened } });
        }
        if (fields.muted !== undefined && snap.remoteMute[identity] !== fields.muted) {
          set({ remoteMute: { ...snap.remoteMute, [identity]: fields.muted } });
        }
      },
      localTracksChanged({ camera, screen }) {
        if (!mine()) return;
        if (snap.isCameraEnabled !== camera) set({ isCameraEnabled: camera });
        if (snap.isScreenSharing !== screen) set({ isScreenSharing: screen });
      },
      screenShareSubscribed(share) {
        if (!mine() || snap.remoteScreenShares.some((s) => s.trackSid === share.trackSid)) return;
        set({ remoteScreenShares: [...snap.remoteScreenShares, share] });
      },
      screenShareUnsubscribed(trackSid, identity) {
        if (!mine()) return;
        const gone = snap.remoteScreenShares.find((s) => s.trackSid === trackSid);
        if (gone) set({ remoteScreenShares: snap.remoteScreenShares.filter((s) => s !== gone) });
        // A sharer who shares again starts unwatched and visible.
        const who = gone?.participantId ?? identity;
        if (gone && who) {
          set({
            watchingShareUserIds: without(snap.watchingShareUserIds, who),
            dismissedShareUserIds: without(snap.dismissedShareUserIds, who),
            screenShareAudioMutedIds: without(snap.screenShareAudioMutedIds, who),
          });
          media.refreshRemoteGains(audioState());
        }
      },
    };
  }

  /**
   * Token and room (with its media key) side by side, then connection, encryption, microphone and
   * camera side by side, presence. Nothing connects before the room with its encryption is made,
   * and nothing is published before encryption is on. Rejects when the token, the room or the
   * connection fails. Once the call it was started for is over, it stops at the next step and
   * releases what it made on the way.
   */
  async function joinRoom(conversationId: string, mediaKind: MediaKind, callId: string): Promise<void> {
    let created: R | null = null;
    const [minted, made] = await Promise.allSettled([
      media.fetchToken(conversationId),
      media.createRoom(
        conversationId,
        roomEvents(conversationId, mediaKind, callId, () => created),
        audioState,
      ),
    ]);
    if (made.status === "fulfilled") created = made.value.room;
    if (made.status === "rejected" || minted.status === "rejected" || !isCurrent(callId)) {
      if (created) await media.disconnect(created).catch(() => undefined);
      if (!isCurrent(callId)) return;
      // A refused encryption says more than a failed token.
      if (made.status === "rejected") throw made.reason;
      if (minted.status === "rejected") throw minted.reason;
      return;
    }
    const { url, token } = minted.value;
    const r = made.value.room;
    room = r;
    set({ room: r });
    const stale = () => room !== r || !isCurrent(callId);

    try {
      await media.connect(r, url, token);
    } catch (err) {
      if (stale()) return;
      throw err;
    }
    if (stale()) return;
    if (!quiet()) tone("join");

    let e2eeActive = false;
    if (made.value.e2ee) {
      try {
        await media.enableE2ee(r);
        e2eeActive = true;
      } catch (err) {
        log.warn("setE2EEEnabled failed — leaving instead of going on in the clear", err);
        if (stale()) return;
        throw new CallEncryptionRefused("call_encryption_failed");
      }
    }
    if (stale()) return;
    set({ isE2EEActive: e2eeActive });

    // Deafened while connecting, or push-to-talk not held: the microphone starts closed.
    const startMuted = snap.isDeafened || micOpenWanted === false;
    const mic = media.startMic(r, mixer, startMuted).then(
      (next) => {
        if (stale()) {
          next.destroy();
          return;
        }
        mixer = next;
        set({ micError: null });
      },
      (err: unknown) => {
        if (stale()) return;
        log.error("mic pipeline setup failed", err);
        set({ micError: micErrorText(err) });
      },
    );
    const camera =
      mediaKind === "video"
        ? media.startCamera(r).then(
            () => {
              if (!stale()) set({ isCameraEnabled: true });
            },
            (err: unknown) => {
              if (!stale()) log.warn("camera start failed", err);
            },
          )
        : null;
    await Promise.all([mic, camera]);
    if (stale()) return;

    set({ remoteParticipants: remoteList(r) });
    setMuted(snap.isDeafened || micOpenWanted === false);
    markConnected(r, conversationId, mediaKind, callId);
    const self = me();
    if (self && !stale()) presence = media.enterPresence(conversationId, self);
  }

  function failJoin(err: unknown): void {
    const message = err instanceof Error && err.message ? err.message : "join failed";
    set({ state: { kind: "error", message } });
  }

  async function startCall(conversationId: string, kind: MediaKind = "audio"): Promise<void> {
    const self = me();
    if (!self || state().kind !== "idle") return;
    const callId = newCallId();
    everConnected = false;
    companySession = null;
    callerUserId = self;
    set({
      lastCallConversationId: null,
      state: { kind: "outgoing", callId, conversationId, mediaKind: kind, ringingSince: iso() },
    });
    const targets = invitees(conversationId);
    pendingInvitees = new Set(targets);
    const sentAt = iso();
    await Promise.all(
      targets.map((id) =>
        send(id, { type: "invite", callId, conversationId, fromUserId: self, kind, sentAt }),
      ),
    );
    if (!isCurrent(callId)) return;
    try {
      await joinRoom(conversationId, kind, callId);
    } catch (err) {
      if (!isCurrent(callId)) return;
      failJoin(err);
      void sendCancels(conversationId, callId);
      await leaveRoom();
      return;
    }
    if (!isCurrent(callId)) return;
    ringTimer = clearTimer(ringTimer);
    ringTimer = timers.set(() => {
      ringTimer = null;
      const s = state();
      if (s.kind !== "outgoing" || s.callId !== callId) return;
      set({ state: { kind: "idle" } });
      void sendCancels(conversationId, callId);
      emit(conversationId, "missed", kind, 0);
      void leaveRoom();
    }, ringTimeoutMs);
  }

  async function joinActiveCall(conversationId: string, kind: MediaKind = "audio"): Promise<void> {
    if (!me() || state().kind !== "idle") return;
    const callId = newCallId();
    everConnected = false;
    companySession = null;
    callerUserId = null;
    set({
      lastCallConversationId: null,
      state: { kind: "connecting", callId, conversationId, mediaKind: kind },
    });
    try {
      await joinRoom(conversationId, kind, callId);
    } catch (err) {
      if (!isCurrent(callId)) return;
      failJoin(err);
      await leaveRoom();
      return;
    }
    if (!isCurrent(callId)) return;
    joinTimer = clearTimer(joinTimer);
    joinTimer = timers.set(() => {
      joinTimer = null;
      const s = state();
      if (s.kind !== "connecting" || s.callId !== callId) return;
      everConnected = true;
      set({ state: { kind: "connected", callId, conversationId, mediaKind: kind, startedAt: iso() } });
    }, joinGraceMs);
  }

  async function acceptIncoming(kind?: MediaKind): Promise<void> {
    const s = state();
    if (s.kind !== "incoming" || !me()) return;
    const mediaKind = kind ?? s.mediaKind;
    everConnected = false;
    companySession = null;
    callerUserId = s.fromUserId;
    set({
      lastCallConversationId: null,
      state: { kind: "connecting", callId: s.callId, conversationId: s.conversationId, mediaKind },
    });
    try {
      await joinRoom(s.conversationId, mediaKind, s.callId);
    } catch (err) {
      if (!isCurrent(s.callId)) return;
      failJoin(err);
      await leaveRoom();
    }
  }

  function rejectIncoming(): void {
    const s = state();
    const self = me();
    if (s.kind !== "incoming" || !self) return;
    void send(s.fromUserId, { type: "reject", callId: s.callId, byUserId: self });
    set({ state: { kind: "idle" } });
  }

  async function hangup(): Promise<void> {
    clearTimers();
    const s = state();
    let rejoin: string | null = null;
    if (s.kind === "outgoing" && me()) {
      void sendCancels(s.conversationId, s.callId);
      if (!everConnected) emit(s.conversationId, "missed", s.mediaKind, 0);
    }
    if (s.kind === "connected") {
      if (!room || room.remoteParticipants.size === 0) {
        emitEnded(room, s.conversationId, s.mediaKind, durationSince(s.startedAt, now()));
      } else {
        rejoin = s.conversationId;
      }
    }
    // Idle first: a join still under way sees its call is over and stops at its next step.
    set({ state: { kind: "idle" }, lastCallConversationId: rejoin });
    await leaveRoom();
    tone("end");
  }

  /** True when `userId` is another member of the conversation: signals name their sender, and only
   * one that names a member of the call's conversation is acted on. */
  function isOtherMember(conversationId: string, userId: unknown): boolean {
    return (
      typeof userId === "string" &&
      userId !== me() &&
      (conversation(conversationId)?.members ?? []).some((m) => m.userId === userId)
    );
  }

  function handleSignal(signal: CallSignal): void {
    const self = me();
    if (!self) return;
    const s = state();
    switch (signal.type) {
      case "invite": {
        if (!isOtherMember(signal.conversationId, signal.fromUserId)) return;
        if (s.kind !== "idle") {
          void send(signal.fromUserId, { type: "reject", callId: signal.callId, byUserId: self });
          return;
        }
        set({
          state: {
            kind: "incoming",
            callId: signal.callId,
            conversationId: signal.conversationId,
            fromUserId: signal.fromUserId,
            mediaKind: signal.kind,
          },
        });
        if (!quiet()) deps.notify(inviteNotification(conversation(signal.conversationId), signal.fromUserId));
        media.prepare?.();
        return;
      }
      case "reject": {
        if (s.kind !== "outgoing" || s.callId !== signal.callId || everConnected) return;
        if (!pendingInvitees.has(signal.byUserId) || !isOtherMember(s.conversationId, signal.byUserId))
          return;
        pendingInvitees.delete(signal.byUserId);
        if (pendingInvitees.size > 0) return;
        ringTimer = clearTimer(ringTimer);
        aloneTimer = clearTimer(aloneTimer);
        emit(s.conversationId, "declined", s.mediaKind, 0);
        set({ state: { kind: "idle" } });
        void leaveRoom();
        return;
      }
      case "cancel": {
        if (s.kind !== "incoming" || s.callId !== signal.callId || signal.byUserId !== s.fromUserId) return;
        if (!quiet()) deps.notify(missedNotification(conversation(s.conversationId), s.fromUserId));
        set({ state: { kind: "idle" } });
        return;
      }
      default:
        return;
    }
  }

  function setMuted(muted: boolean): void {
    mixer?.setMicGain(muted ? 0 : 1);
    set({ isMuted: muted });
  }

  function toggleMute(): void {
    if (!mixer) return;
    setMuted(!snap.isMuted);
    broadcastOwn();
  }

  function toggleDeafen(): void {
    const deafened = !snap.isDeafened;
    set({ isDeafened: deafened });
    if (deafened) {
      mutedBeforeDeafen = snap.isMuted;
      if (!snap.isMuted) setMuted(true);
    } else {
      setMuted(mutedBeforeDeafen ?? false);
      mutedBeforeDeafen = null;
    }
    broadcastOwn();
    media.refreshRemoteGains(audioState());
  }

  function openMic(on: boolean): void {
    micOpenWanted = on;
    if (!mixer) return;
    setMuted(!on);
    broadcastOwn();
  }

  async function toggleCamera(): Promise<void> {
    const r = room;
    if (!r) return;
    const next = !media.cameraEnabled(r);
    try {
      await media.setCamera(r, next);
      if (room === r) set({ isCameraEnabled: next });
    } catch (err) {
      log.warn("setCameraEnabled failed", err);
      if (room === r) set({ isCameraEnabled: media.cameraEnabled(r) });
    }
  }

  async function startScreenShare(options: ScreenShareOptions = {}): Promise<void> {
    const r = room;
    if (!r) return;
    const on = await media.startScreenShare(r, options);
    if (on && room === r) set({ isScreenSharing: true });
  }

  async function stopScreenShare(): Promise<void> {
    await media.stopScreenShare(room);
    set({ isScreenSharing: false });
  }

  function setChoice(patch: Partial<CallSnapshot<R>>): void {
    set(patch);
    media.refreshRemoteGains(audioState());
  }

  async function playSoundboard(soundId: string, options: { overlap?: boolean } = {}): Promise<void> {
    const m = mixer;
    const sb = deps.soundboard;
    if (!m || !sb) return;
    const started = await sb.play(m, soundId, {
      ...options,
      onEnded: () => {
        if (mixer === m) set({ activeSoundboardIds: without(snap.activeSoundboardIds, soundId) });
      },
    });
    if (started && mixer === m) set({ activeSoundboardIds: withOne(snap.activeSoundboardIds, soundId) });
  }

  function stopSoundboard(soundId?: string): void {
    if (!mixer) return;
    mixer.stopAll?.(soundId);
    set({
      activeSoundboardIds: soundId === undefined ? emptySet : without(snap.activeSoundboardIds, soundId),
    });
  }

  async function setAudioInputDevice(deviceId: string | null): Promise<void> {
    try {
      await media.switchMicrophone(mixer, deviceId);
    } catch (err) {
      log.warn("setAudioInputDevice failed", err);
    }
  }

  async function retryMic(): Promise<void> {
    const r = room;
    if (!r) {
      set({ micError: null });
      return;
    }
    // A rebuilt microphone keeps what the user chose: mute, deafen, push-to-talk not held.
    const keepClosed = () => snap.isMuted || snap.isDeafened || micOpenWanted === false;
    try {
      const next = await media.startMic(r, mixer, keepClosed());
      if (room !== r) {
        next.destroy();
        return;
      }
      mixer = next;
      set({ micError: null });
      setMuted(keepClosed());
      broadcastOwn();
    } catch (err) {
      log.error("mic pipeline setup failed", err);
      if (room === r) set({ micError: micErrorText(err) });
    }
  }

  return {
    getSnapshot: () => snap,
    startScreenShare,
    stopScreenShare,
    toggleScreenShare: () => (snap.isScreenSharing ? stopScreenShare() : startScreenShare()),
    watchShare: (id) =>
      setChoice({
        watchingShareUserIds: withOne(snap.watchingShareUserIds, id),
        dismissedShareUserIds: without(snap.dismissedShareUserIds, id),
      }),
    stopWatchingShare: (id) => setChoice({ watchingShareUserIds: without(snap.watchingShareUserIds, id) }),
    dismissShare: (id) =>
      setChoice({
        watchingShareUserIds: without(snap.watchingShareUserIds, id),
        dismissedShareUserIds: withOne(snap.dismissedShareUserIds, id),
      }),
    setScreenShareAudioMuted: (id, muted) =>
      setChoice({
        screenShareAudioMutedIds: muted
          ? withOne(snap.screenShareAudioMutedIds, id)
          : without(snap.screenShareAudioMutedIds, id),
      }),
    playSoundboard,
    stopSoundboard,
    async setSoundboardMasterGain(value) {
      const kept = await deps.soundboard?.setMasterGain(value);
      if (kept !== undefined) mixer?.setSoundboardGain?.(kept);
    },
    async setSoundboardMonitorGain(value) {
      const kept = await deps.soundboard?.setMonitorGain(value);
      if (kept !== undefined) mixer?.setMonitorGain?.(kept);
    },
    refreshGains: () => media.refreshRemoteGains(audioState()),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    startCall,
    joinActiveCall,
    acceptIncoming,
    rejectIncoming,
    hangup,
    dismissLastCall: () => set({ lastCallConversationId: null }),
    handleSignal,
    toggleMute,
    toggleDeafen,
    toggleCamera,
    setAudioInputDevice,
    setAudioOutputDevice: (deviceId) => media.switchOutput(room, deviceId),
    retryMic,
    clearMicError: () => set({ micError: null }),
    setCallMode: (mode) => set({ callMode: mode }),
    setFocusedId: (id) => set({ focusedId: id }),
    async dispose() {
      clearTimers();
      set({ state: { kind: "idle" } });
      await leaveRoom();
    },
  };
}
