// One participant: its signalling connection, its two peer connections and what it publishes.
import {
  DisconnectReason,
  LeaveRequest,
  LeaveRequest_Action,
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantPermission,
  Pong,
  SignalRequest,
  SignalResponse,
  SignalTarget,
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
import { PublisherPeer, type SendingSection, SubscriberPeer } from "./peers.js";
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
}

export interface SignalSocket {
  send(bytes: Uint8Array): void;
  /** Closes with a WebSocket close code and reason. */
  close(code: number, reason: string): void;
}

const sourceNames: Record<number, TrackSourceName | undefined> = {
  [TrackSource.CAMERA]: "camera",
  [TrackSource.MICROPHONE]: "microphone",
  [TrackSource.SCREEN_SHARE]: "screen_share",
  [TrackSource.SCREEN_SHARE_AUDIO]: "screen_share_audio",
};

/** A request the connection cannot go on after: the client gets a close with this reason. */
export class ProtocolError extends Error {}

export class Participant {
  readonly sid = newId("PA_");
  readonly joinedAt = Date.now();
  lastSeen = Date.now();
  closed = false;
  private version = 1;
  private state = ParticipantInfo_State.JOINED;
  private readonly tracksByCid = new Map<string, PublishedTrack>();
  readonly publisher: PublisherPeer;
  readonly subscriber: SubscriberPeer;

  constructor(
    readonly grants: Grants,
    private readonly socket: SignalSocket,
    private readonly room: RoomLink,
    private readonly maxTracks: number,
  ) {
    this.publisher = new PublisherPeer(
      (c) => {
        this.sendCandidate(c, SignalTarget.PUBLISHER);
      },
      (label, bytes) => {
        this.room.data(this, label, bytes);
      },
    );
    this.subscriber = new SubscriberPeer(
      this.sid,
      (c) => {
        this.sendCandidate(c, SignalTarget.SUBSCRIBER);
      },
      (sdp, id) => {
        this.send({ case: "offer", value: new SessionDescription({ type: "offer", sdp, id }) });
      },
    );
    this.publisher.pc.connectionStateChange.subscribe((state) => {
      if (state === "connected" && this.state === ParticipantInfo_State.JOINED) {
        this.state = ParticipantInfo_State.ACTIVE;
        this.changed();
      }
    });
  }

  get identity(): string {
    return this.grants.identity;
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

  send(message: SignalResponse["message"]): void {
    if (this.closed) return;
    this.socket.send(new SignalResponse({ message }).toBinary());
  }

  /** Handles one signalling frame; throws ProtocolError for one that ends the connection. */
  async handle(frame: Uint8Array): Promise<void> {
    let request: SignalRequest;
    try {
      request = SignalRequest.fromBinary(frame);
    } catch {
      throw new ProtocolError("malformed signal message");
    }
    this.lastSeen = Date.now();
    const m = request.message;
    switch (m.case) {
      case "offer":
        await this.onOffer(m.value);
        return;
      case "answer":
        await this.subscriber.answer(m.value.sdp, m.value.id);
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
      case "ping":
        this.send({ case: "pong", value: BigInt(Date.now()) });
        return;
      case "pingReq":
        this.send({
          case: "pongResp",
          value: new Pong({ lastPingTimestamp: m.value.timestamp, timestamp: BigInt(Date.now()) }),
        });
        return;
      case undefined:
        throw new ProtocolError("empty signal message");
      default:
        // Subscription settings, layer and quality hints, permissions: every track is forwarded
        // to everyone at its best flowing layer, so there is nothing to change.
        return;
    }
  }

  private async onOffer(offer: SessionDescription): Promise<void> {
    if (offer.type !== "offer" || offer.sdp === "") throw new ProtocolError("offer without a description");
    let answer: { sdp: string; sending: SendingSection[] };
    try {
      answer = await this.publisher.answer(offer.sdp, (cid) => this.wantedCodec(cid));
    } catch (err) {
      throw new ProtocolError(`offer refused: ${err instanceof Error ? err.message : String(err)}`);
    }
    this.send({
      case: "answer",
      value: new SessionDescription({ type: "answer", sdp: answer.sdp, id: offer.id }),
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
    const peer = t.target === SignalTarget.SUBSCRIBER ? this.subscriber : this.publisher;
    await peer.addCandidate(candidate).catch(() => undefined);
  }

  private onAddTrack(req: AddTrackRequest): void {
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
      this.tracksByCid.size < this.maxTracks &&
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

  private sendCandidate(c: RTCIceCandidateInit, target: SignalTarget): void {
    this.send({
      case: "trickle",
      value: new TrickleRequest({ candidateInit: JSON.stringify(c), target }),
    });
  }

  /** Sends a leave (unless the client asked for it) and closes everything. */
  close(reason: DisconnectReason, notify: boolean): void {
    if (this.closed) return;
    if (notify) {
      this.send({
        case: "leave",
        value: new LeaveRequest({ reason, action: LeaveRequest_Action.DISCONNECT, canReconnect: false }),
      });
    }
    this.closed = true;
    for (const track of this.tracksByCid.values()) track.close();
    this.tracksByCid.clear();
    this.subscriber.close();
    this.publisher.close();
    this.socket.close(1000, "left");
  }
}
