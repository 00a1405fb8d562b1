// One participant: its signalling session (which may drop and resume), its media connections and
// what it publishes. Host thread only, like everything a room owns.
import {
  DisconnectReason,
  LeaveRequest,
  LeaveRequest_Action,
  MediaSectionsRequirement,
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantPermission,
  ParticipantUpdate,
  Pong,
  ReconnectResponse,
  ServerInfo,
  SignalRequest,
  SignalResponse,
  type SignalTarget,
  TrackInfo,
  TrackSource,
  TrackType,
  type AddTrackRequest,
  SessionDescription,
  TrickleRequest,
  TrackPublishedResponse,
} from "@livekit/protocol";
import type { RTCIceCandidateInit } from "werift";
import { newId } from "./ids.js";
import { type Answered, type MediaPeers, type SendingSection, TwoPeers } from "./peers.js";
import { offerTooLarge } from "./sdp.js";
import type { Limits } from "./settings.js";
import { SinglePeer } from "./singlePeer.js";
import type { Grants, TrackSourceName } from "./token.js";
import { PublishedTrack } from "./track.js";

/** What a participant needs from its room. */
export interface RoomLink {
  trackReady(p: Participant, track: PublishedTrack): void;
  trackGone(p: Participant, track: PublishedTrack): void;
  infoChanged(p: Participant): void;
  data(p: Participant, label: string, bytes: Uint8Array): void;
  audioLevel(p: Participant, dbov: number): void;
  leave(p: Participant, reason: DisconnectReason): void;
  /** The others as they are now, for a participant that comes back. */
  othersOf(p: Participant): Participant[];
}

export interface SignalSocket {
  /** The main thread's number of the connection. */
  readonly conn: number;
  send(bytes: Uint8Array): void;
  /** Closes with a WebSocket close code and reason. */
  close(code: number, reason: string): void;
}

export const serverInfo = (): ServerInfo =>
  // Old enough that the client keeps to in-band data channels and inactive (not stopped) sections.
  new ServerInfo({ version: "1.9.0", protocol: 16 });

const sourceNames: Record<number, TrackSourceName | undefined> = {
  [TrackSource.CAMERA]: "camera",
  [TrackSource.MICROPHONE]: "microphone",
  [TrackSource.SCREEN_SHARE]: "screen_share",
  [TrackSource.SCREEN_SHARE_AUDIO]: "screen_share_audio",
};

/** Longest texts of a track request, in UTF-8 bytes; they go into every update of the publisher. */
export const trackRequestLimits = { text: 256, layers: 4, codecs: 4, features: 8 } as const;

/** A request the connection cannot go on after: the client gets a close with this reason. */
export class ProtocolError extends Error {}

export interface ParticipantOptions {
  path: "v0" | "v1";
  limits: Limits;
  /** The connection that started this session; the main thread's membership is keyed by it. */
  joinConn: number;
}

function tooLong(text: string): boolean {
  return Buffer.byteLength(text) > trackRequestLimits.text;
}

export class Participant {
  readonly sid = newId("PA_");
  readonly joinedAt = Date.now();
  readonly joinConn: number;
  closed = false;
  /** Since when the signalling connection is gone (the session waits to resume); else undefined. */
  detachedAt: number | undefined;
  private socket: SignalSocket | undefined;
  private held: Uint8Array[] = [];
  private heldBytes = 0;
  private overflowing = false;
  private version = 1;
  private state = ParticipantInfo_State.JOINED;
  private readonly tracksByCid = new Map<string, PublishedTrack>();
  readonly peers: MediaPeers;

  constructor(
    readonly grants: Grants,
    socket: SignalSocket,
    private readonly room: RoomLink,
    private readonly options: ParticipantOptions,
  ) {
    this.socket = socket;
    this.joinConn = options.joinConn;
    const onCandidate = (c: RTCIceCandidateInit, target: SignalTarget) => {
      this.send({ case: "trickle", value: new TrickleRequest({ candidateInit: JSON.stringify(c), target }) });
    };
    const onData = (label: string, bytes: Uint8Array) => {
      this.room.data(this, label, bytes);
    };
    const backlog = options.limits.maxQueuedBytes;
    this.peers =
      options.path === "v1"
        ? new SinglePeer(
            this.sid,
            onCandidate,
            onData,
            (numAudios, numVideos) => {
              this.send({
                case: "mediaSectionsRequirement",
                value: new MediaSectionsRequirement({ numAudios, numVideos }),
              });
            },
            backlog,
          )
        : new TwoPeers(
            this.sid,
            onCandidate,
            onData,
            (sdp, id) => {
              this.send({ case: "offer", value: new SessionDescription({ type: "offer", sdp, id }) });
            },
            backlog,
          );
    this.peers.publishing.connectionStateChange.subscribe((state) => {
      if (state === "connected" && this.state === ParticipantInfo_State.JOINED) {
        this.state = ParticipantInfo_State.ACTIVE;
        this.changed();
      }
    });
  }

  get identity(): string {
    return this.grants.identity;
  }

  get attached(): boolean {
    return this.socket !== undefined;
  }

  /** The connection the session runs on now, if any. */
  get conn(): number | undefined {
    return this.socket?.conn;
  }

  /** Tracks the others may know of: those whose section and codec are known. */
  get readyTracks(): PublishedTrack[] {
    return [...this.tracksByCid.values()].filter((t) => t.mid !== undefined);
  }

  info(state: ParticipantInfo_State = this.state): ParticipantInfo {
    const g = this.grants;
    return new ParticipantInfo({
      sid: this.sid,
      identity: g.identity,
      name: g.name,
      metadata: g.metadata,
      state,
      tracks: this.readyTracks.map((t) => t.info),
      joinedAt: BigInt(Math.floor(this.joinedAt / 1000)),
      joinedAtMs: BigInt(this.joinedAt),
      version: this.version,
      isPublisher: this.readyTracks.length > 0,
      permission: new ParticipantPermission({
        canPublish: g.canPublish,
        canSubscribe: g.canSubscribe,
        canPublishData: g.canPublishData,
        canPublishSources: g.canPublishSources.map((s) =>
          Number(Object.entries(sourceNames).find(([, n]) => n === s)?.[0] ?? 0),
        ),
      }),
    });
  }

  /**
   * Sends a message, or keeps it for a resume while the connection is gone. What is kept is bounded
   * by bytes; past the bound the participant leaves (it could not catch up anyway).
   */
  send(message: SignalResponse["message"]): void {
    if (this.closed) return;
    const bytes = new SignalResponse({ message }).toBinary();
    if (this.socket) {
      this.socket.send(bytes);
      return;
    }
    if (this.overflowing) return;
    if (this.heldBytes + bytes.length > this.options.limits.maxQueuedBytes) {
      this.overflowing = true;
      this.held = [];
      this.heldBytes = 0;
      queueMicrotask(() => {
        this.room.leave(this, DisconnectReason.SIGNAL_CLOSE);
      });
      return;
    }
    this.held.push(bytes);
    this.heldBytes += bytes.length;
  }

  /** The connection is gone; the session waits for a resume (the host ends it after a while). */
  detach(nowMs: number = Date.now()): void {
    if (!this.socket) return;
    this.socket = undefined;
    this.detachedAt = nowMs;
  }

  /**
   * A resuming connection takes the session over: it gets the reconnect answer first, then what
   * was kept for it, and the others as they are now; what we offer is offered again with fresh ICE
   * credentials. A connection still attached is closed first.
   */
  resume(socket: SignalSocket): void {
    this.socket?.close(1000, "resumed elsewhere");
    this.socket = socket;
    this.detachedAt = undefined;
    this.send({
      case: "reconnect",
      value: new ReconnectResponse({ iceServers: [], serverInfo: serverInfo(), lastMessageSeq: 0 }),
    });
    const held = this.held;
    this.held = [];
    this.heldBytes = 0;
    for (const bytes of held) socket.send(bytes);
    const others = this.room.othersOf(this).map((o) => o.info());
    if (others.length > 0)
      this.send({ case: "update", value: new ParticipantUpdate({ participants: others }) });
    this.peers.restartIce();
  }

  /**
   * Takes one signalling frame as it arrives and gives back the work to run after the frames
   * before it (the main thread answers pings itself; one that comes here anyway is answered at
   * once). Throws ProtocolError for a frame that ends the connection.
   */
  receive(frame: Uint8Array): { kind: string; run: () => Promise<void> } | undefined {
    let request: SignalRequest;
    try {
      request = SignalRequest.fromBinary(frame);
    } catch {
      throw new ProtocolError("malformed signal message");
    }
    const m = request.message;
    switch (m.case) {
      case "ping":
        this.send({ case: "pong", value: BigInt(Date.now()) });
        return undefined;
      case "pingReq":
        this.send({
          case: "pongResp",
          value: new Pong({ lastPingTimestamp: m.value.timestamp, timestamp: BigInt(Date.now()) }),
        });
        return undefined;
      case undefined:
        throw new ProtocolError("empty signal message");
      default:
        return { kind: m.case, run: () => this.handle(request) };
    }
  }

  /** Handles a request after the ones before it; throws ProtocolError for one that ends the connection. */
  private async handle(request: SignalRequest): Promise<void> {
    const m = request.message;
    switch (m.case) {
      case "offer":
        await this.onOffer(m.value);
        return;
      case "answer":
        await this.peers.accept(m.value.sdp, m.value.id);
        return;
      case "trickle":
        await this.onTrickle(m.value);
        return;
      case "addTrack":
        this.onAddTrack(m.value);
        return;
      case "mute":
        this.onMute(m.value.sid, m.value.muted);
        return;
      case "leave":
        this.room.leave(this, DisconnectReason.CLIENT_INITIATED);
        return;
      default:
        // Subscription settings, layer and quality hints, permissions, the state a resuming client
        // reports: every track is forwarded to everyone at its best flowing layer, and the session
        // kept its own state, so there is nothing to change.
        return;
    }
  }

  /** Answers an offer; the single-connection form also passes the one sent with the join here. */
  async onOffer(offer: SessionDescription): Promise<void> {
    if (offer.type !== "offer" || offer.sdp === "") throw new ProtocolError("offer without a description");
    const refused = offerTooLarge(offer.sdp, this.options.limits);
    if (refused) throw new ProtocolError(refused);
    let answer: Answered;
    try {
      answer = await this.peers.answer(offer.sdp, (cid) => this.wantedCodec(cid));
    } catch (err) {
      throw new ProtocolError(`offer refused: ${err instanceof Error ? err.message : String(err)}`);
    }
    this.send({
      case: "answer",
      value: new SessionDescription({
        type: "answer",
        sdp: answer.sdp,
        id: offer.id,
        midToTrackId: answer.midToTrackId,
      }),
    });
    this.mapSections(answer.sending);
  }

  private wantedCodec(cid: string): string | undefined {
    const track = this.tracksByCid.get(cid);
    if (!track) return undefined;
    if (track.info.type === TrackType.AUDIO) return "audio/opus";
    return track.wantedCodec;
  }

  /** Matches the offer's sending sections to the announced tracks; a track without one is gone. */
  private mapSections(sending: SendingSection[]): void {
    for (const track of this.tracksByCid.values()) {
      if (track.mid === undefined) continue;
      if (!sending.some((s) => s.mid === track.mid && s.cid === track.cid)) {
        this.tracksByCid.delete(track.cid);
        this.room.trackGone(this, track);
      }
    }
    for (const section of sending) {
      const track = this.tracksByCid.get(section.cid);
      if (!track) continue;
      track.attach(section.transceiver.receiver);
      if (track.mid === section.mid) continue;
      const codec = section.transceiver.codecs[0];
      if (!codec) continue;
      track.mid = section.mid;
      track.codec = codec;
      track.info.mid = section.mid;
      track.info.mimeType = codec.mimeType;
      this.room.trackReady(this, track);
    }
  }

  private async onTrickle(t: TrickleRequest): Promise<void> {
    let candidate: RTCIceCandidateInit;
    try {
      candidate = JSON.parse(t.candidateInit) as RTCIceCandidateInit;
    } catch {
      throw new ProtocolError("malformed candidate");
    }
    if (typeof candidate !== "object" || typeof candidate.candidate !== "string") return;
    // An end-of-candidates marker has an empty candidate; there is nothing to add.
    if (candidate.candidate === "") return;
    await this.peers.addCandidate(candidate, t.target).catch(() => undefined);
  }

  private onAddTrack(req: AddTrackRequest): void {
    if (
      tooLong(req.cid) ||
      tooLong(req.name) ||
      tooLong(req.stream) ||
      tooLong(req.sid) ||
      req.layers.length > trackRequestLimits.layers ||
      req.simulcastCodecs.length > trackRequestLimits.codecs ||
      req.simulcastCodecs.some((c) => tooLong(c.codec) || tooLong(c.cid)) ||
      req.audioFeatures.length > trackRequestLimits.features
    ) {
      throw new ProtocolError("track request too large");
    }
    const existing = this.tracksByCid.get(req.cid);
    if (existing) {
      this.send({
        case: "trackPublished",
        value: new TrackPublishedResponse({ cid: req.cid, track: existing.info }),
      });
      return;
    }
    const sourceName = sourceNames[req.source];
    const allowed =
      this.grants.canPublish &&
      req.cid !== "" &&
      this.tracksByCid.size < this.options.limits.maxTracksPerParticipant &&
      (this.grants.canPublishSources.length === 0 ||
        (sourceName !== undefined && this.grants.canPublishSources.includes(sourceName)));
    // The client checks its permissions before asking, so a refused request only times out there.
    if (!allowed) return;
    const info = new TrackInfo({
      sid: newId("TR_"),
      type: req.type,
      source: req.source,
      name: req.name,
      muted: req.muted,
      width: req.width,
      height: req.height,
      layers: req.layers,
      simulcast: req.layers.length > 1,
      disableDtx: req.disableDtx,
      stereo: req.stereo,
      disableRed: req.disableRed,
      encryption: req.encryption,
      stream: req.stream,
      audioFeatures: req.audioFeatures,
      backupCodecPolicy: req.backupCodecPolicy,
    });
    const wanted = req.simulcastCodecs[0]?.codec;
    const track = new PublishedTrack(info, req.cid, wanted ? `video/${wanted}` : undefined, (dbov) => {
      if (req.source === TrackSource.MICROPHONE) this.room.audioLevel(this, dbov);
    });
    this.tracksByCid.set(req.cid, track);
    this.send({ case: "trackPublished", value: new TrackPublishedResponse({ cid: req.cid, track: info }) });
  }

  private onMute(sid: string, muted: boolean): void {
    const track = [...this.tracksByCid.values()].find((t) => t.sid === sid);
    if (!track || track.info.muted === muted) return;
    track.info.muted = muted;
    if (track.mid !== undefined) this.changed();
  }

  /** Bumps the version; the others drop updates older than what they know. */
  changed(): void {
    this.version += 1;
    this.room.infoChanged(this);
  }

  nextVersion(): number {
    this.version += 1;
    return this.version;
  }

  /** Sends a leave (unless the client asked for it) and closes everything; once only. */
  close(reason: DisconnectReason, notify: boolean): void {
    if (this.closed) return;
    if (notify) {
      this.send({
        case: "leave",
        value: new LeaveRequest({ reason, action: LeaveRequest_Action.DISCONNECT, canReconnect: false }),
      });
    }
    this.closed = true;
    this.held = [];
    for (const track of this.tracksByCid.values()) track.close();
    this.tracksByCid.clear();
    this.peers.close();
    this.socket?.close(1000, "left");
    this.socket = undefined;
  }
}
