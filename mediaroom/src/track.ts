// A published track: its layers as they arrive from the publisher, and the forwarded copies that
// go to each subscriber.
import { TrackInfo, TrackType } from "@livekit/protocol";
import type {
  Extensions,
  MediaStreamTrack,
  RTCRtpCodecParameters,
  RTCRtpReceiver,
  RTCRtpSender,
  RtpPacket,
} from "werift";
import { type LayerState, selectLayer, startsKeyFrame } from "./layers.js";
import { audioLevel } from "./rtc.js";
import { RtpMunger } from "./rtpMunger.js";

interface Layer extends LayerState {
  ssrc: number | undefined;
}

/** Least time between two key-frame requests to one layer. */
const keyFrameRequestGapMs = 250;
/** How often a forwarded video reconsiders which layer to take. */
const reselectEveryMs = 200;

export class PublishedTrack {
  readonly info: TrackInfo;
  /** Set once the publisher's section for it is known. */
  mid: string | undefined;
  codec: RTCRtpCodecParameters | undefined;
  receiver: RTCRtpReceiver | undefined;
  readonly downTracks = new Set<DownTrack>();
  private readonly layers = new Map<string, Layer>();
  private readonly seenTracks = new WeakSet<MediaStreamTrack>();
  private readonly keyFrameAskedAt = new Map<string, number>();

  constructor(
    info: TrackInfo,
    readonly cid: string,
    /** The codec the client asked for ("video/VP9"); audio is always Opus. */
    readonly wantedCodec: string | undefined,
    private readonly onAudioLevel: (dbov: number) => void,
  ) {
    this.info = info;
  }

  get sid(): string {
    return this.info.sid;
  }

  get codecMime(): string {
    return this.codec?.mimeType ?? "";
  }

  get clockRate(): number {
    return this.codec?.clockRate ?? 90000;
  }

  get isVideo(): boolean {
    return this.info.type === TrackType.VIDEO;
  }

  /** Takes every layer the receiver has; werift makes new track objects on renegotiation. */
  attach(receiver: RTCRtpReceiver): void {
    this.receiver = receiver;
    for (const t of receiver.tracks) {
      if (this.seenTracks.has(t)) continue;
      this.seenTracks.add(t);
      const rid = t.rid ?? "";
      t.onReceiveRtp.subscribe((rtp: RtpPacket, ext?: Extensions) => {
        this.receive(rid, rtp, ext);
      });
    }
  }

  layerStates(): LayerState[] {
    return [...this.layers.values()];
  }

  ssrcs(): number[] {
    return [...this.layers.values()].flatMap((l) => (l.ssrc === undefined ? [] : [l.ssrc]));
  }

  requestKeyFrame(rid: string, nowMs: number): void {
    const layer = this.layers.get(rid);
    if (!this.receiver || layer?.ssrc === undefined) return;
    if (nowMs - (this.keyFrameAskedAt.get(rid) ?? -Infinity) < keyFrameRequestGapMs) return;
    this.keyFrameAskedAt.set(rid, nowMs);
    void this.receiver.sendRtcpPLI(layer.ssrc);
  }

  private receive(rid: string, rtp: RtpPacket, ext: Extensions | undefined): void {
    const now = Date.now();
    let layer = this.layers.get(rid);
    if (!layer) {
      layer = { rid, lastPacketAt: now, ssrc: rtp.header.ssrc };
      this.layers.set(rid, layer);
    }
    layer.lastPacketAt = now;
    layer.ssrc = rtp.header.ssrc;
    if (!this.isVideo) {
      const level = audioLevel(ext);
      if (level !== undefined) this.onAudioLevel(level);
    }
    for (const down of this.downTracks) down.push(rid, rtp, now);
  }

  close(): void {
    for (const down of [...this.downTracks]) down.close();
  }
}

/**
 * The numbering of each outgoing section. A section carries one track after another on the same
 * SSRC, and the subscriber's receiver drops what goes back in sequence or time there (its SRTP
 * replay window, its frame buffer): a later track goes on from where the one before it ended.
 */
const sectionNumbering = new WeakMap<RTCRtpSender, RtpMunger>();

/** One subscriber's copy of a published track. Host thread only. */
export class DownTrack {
  private readonly munger: RtpMunger;
  private current: string | undefined;
  private target: string | undefined;
  private selectedAt = -Infinity;
  private closed = false;
  private readonly stopKeyFrames: () => void;
  packetsSent = 0;

  /** Starts forwarding: the track sends every packet to this copy from now on. */
  constructor(
    readonly track: PublishedTrack,
    readonly sender: RTCRtpSender,
    readonly subscriberSid: string,
  ) {
    const previous = sectionNumbering.get(sender);
    previous?.switchSource(track.clockRate);
    this.munger = previous ?? new RtpMunger(track.clockRate);
    sectionNumbering.set(sender, this.munger);
    // A section carries one track after another; only the current copy answers its key-frame asks.
    this.stopKeyFrames = sender.onPictureLossIndication.subscribe(() => {
      const rid = this.current ?? this.target;
      if (rid !== undefined) track.requestKeyFrame(rid, Date.now());
    }).unSubscribe;
    track.downTracks.add(this);
  }

  push(rid: string, rtp: RtpPacket, nowMs: number): void {
    if (this.closed) return;
    if (!this.track.isVideo) {
      this.forward(rtp, nowMs);
      return;
    }
    if (nowMs - this.selectedAt >= reselectEveryMs) {
      this.selectedAt = nowMs;
      const best = selectLayer(this.track.layerStates(), nowMs);
      if (best !== undefined && best !== this.current) {
        this.target = best;
        this.track.requestKeyFrame(best, nowMs);
      } else if (best === this.current) {
        this.target = undefined;
      }
    }
    // A new layer is taken at its next key frame; until then the current one goes on.
    if (this.target === rid && startsKeyFrame(this.track.codecMime, rtp.payload)) {
      this.current = rid;
      this.target = undefined;
      this.munger.switchSource();
    }
    if (rid === this.current) this.forward(rtp, nowMs);
  }

  private forward(rtp: RtpPacket, nowMs: number): void {
    const out = this.munger.map(rtp.header, nowMs);
    if (!out) return;
    const copy = rtp.clone();
    copy.header.sequenceNumber = out.sequenceNumber;
    copy.header.timestamp = out.timestamp;
    // Extension ids differ between connections; the sender adds its own.
    copy.header.extensions = [];
    this.packetsSent += 1;
    void this.sender.sendRtp(copy).catch(() => undefined);
  }

  /** Stops forwarding; a second call does nothing. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.stopKeyFrames();
    this.track.downTracks.delete(this);
  }
}
