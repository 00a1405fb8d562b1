// A participant's media connections. With two connections the client publishes on one (it
// offers, we answer) and receives on the other (we offer, it answers); the single-connection form
// is in singlePeer.ts. Everything here runs on the thread that hosts the participant's room.
import { SignalTarget } from "@livekit/protocol";
import {
  MediaStream,
  type RTCDataChannel,
  type RTCIceCandidateInit,
  type RTCPeerConnection,
  type RTCRtpTransceiver,
} from "werift";
import { chooseCodec, createPeer, forwardingCodec, keepSections } from "./rtc.js";
import {
  isSending,
  type MediaSection,
  parseSections,
  rejectStoppedSections,
  reopenInactiveSections,
} from "./sdp.js";
import { DownTrack, type PublishedTrack } from "./track.js";

export type CandidateSink = (candidate: RTCIceCandidateInit, target: SignalTarget) => void;

/** Runs tasks one after another; a failed task does not stop the ones after it. */
export class Serial {
  private tail: Promise<unknown> = Promise.resolve();
  run<T>(task: () => Promise<T>): Promise<T> {
    const next = this.tail.then(task, task);
    this.tail = next.catch(() => undefined);
    return next;
  }
}

export interface SendingSection {
  mid: string;
  /** The client's track id, which is the cid of its add-track request. */
  cid: string;
  transceiver: RTCRtpTransceiver;
}

export interface Answered {
  sdp: string;
  sending: SendingSection[];
  /** Which of our tracks each section the client receives on carries (one connection only). */
  midToTrackId: Record<string, string>;
}

/** What a participant's media connections do for it, in either form. Host thread only. */
export interface MediaPeers {
  /** The connection the client publishes on; its state says when the participant is active. */
  readonly publishing: RTCPeerConnection;
  /** Answers the client's offer; serialised with every other change of that connection. */
  answer(sdp: string, wantedCodec: (cid: string) => string | undefined): Promise<Answered>;
  /** The client's answer to our offer of that id (two connections only; ignored otherwise). */
  accept(sdp: string, id: number): Promise<void>;
  addCandidate(candidate: RTCIceCandidateInit, target: SignalTarget): Promise<void>;
  /** Starts sending a track of another participant; a second call for the same track does nothing. */
  subscribe(track: PublishedTrack, publisherSid: string): void;
  /** Stops sending it; nothing happens for a track that is not sent. */
  unsubscribe(track: PublishedTrack): void;
  /** Sends on the client's channel of that label; false when it is not open or backed up. */
  sendData(label: string, bytes: Uint8Array): boolean;
  /** Bytes that wait in the data channels toward the client. */
  dataBacklog(): number;
  /** After a resume: what we offer is offered again with fresh ICE credentials. */
  restartIce(): void;
  close(): void;
}

/**
 * The client's data channels (opened by the client on the connection it publishes on; it reads
 * what arrives on them too). A channel that has more than maxBacklog bytes waiting gets nothing
 * more until it drains.
 */
export class DataChannels {
  private readonly channels = new Map<string, RTCDataChannel>();

  constructor(
    pc: RTCPeerConnection,
    onData: (label: string, bytes: Uint8Array) => void,
    private readonly maxBacklog: number,
  ) {
    pc.onDataChannel.subscribe((channel) => {
      this.channels.set(channel.label, channel);
      channel.onMessage.subscribe((msg) => {
        if (typeof msg !== "string") onData(channel.label, msg);
      });
    });
  }

  send(label: string, bytes: Uint8Array): boolean {
    const channel = this.channels.get(label);
    if (channel?.readyState !== "open") return false;
    if (channel.bufferedAmount + bytes.length > this.maxBacklog) return false;
    channel.send(Buffer.from(bytes));
    return true;
  }

  backlog(): number {
    let sum = 0;
    for (const c of this.channels.values()) sum += c.bufferedAmount;
    return sum;
  }
}

/**
 * Restricts each section the client publishes on to the one codec it asked for (first, since the
 * client takes the answer's order as it stands) and gives the sections it sends media on.
 */
export function publishedSections(
  pc: RTCPeerConnection,
  sections: readonly MediaSection[],
  wantedCodec: (cid: string) => string | undefined,
  include: (section: MediaSection) => boolean = () => true,
): SendingSection[] {
  const sending: SendingSection[] = [];
  for (const transceiver of pc.getTransceivers()) {
    const section = sections.find((s) => s.mid === transceiver.mid);
    if (!section || section.kind === "application" || !include(section)) continue;
    const cid = section.trackId;
    const codec = chooseCodec(transceiver.codecs, cid === undefined ? undefined : wantedCodec(cid));
    if (codec) transceiver.codecs = [forwardingCodec(codec, "publisher")];
    if (isSending(section) && cid !== undefined) sending.push({ mid: section.mid, cid, transceiver });
  }
  return sending;
}

/** The mids an offer stopped (port 0); the answer must reject exactly those. */
export function stoppedMids(sections: readonly MediaSection[]): Set<string> {
  return new Set(sections.filter((s) => s.port === 0).map((s) => s.mid));
}

/** The connection the client publishes on, in the two-connection form. */
export class PublisherPeer {
  readonly pc: RTCPeerConnection;
  readonly data: DataChannels;
  private readonly serial = new Serial();

  constructor(
    onCandidate: (c: RTCIceCandidateInit) => void,
    onData: (label: string, bytes: Uint8Array) => void,
    maxDataBacklog: number,
  ) {
    this.pc = createPeer("publisher");
    this.pc.onIceCandidate.subscribe((c) => {
      if (c) onCandidate(c.toJSON());
    });
    this.data = new DataChannels(this.pc, onData, maxDataBacklog);
  }

  answer(sdp: string, wantedCodec: (cid: string) => string | undefined): Promise<Answered> {
    return this.serial.run(async () => {
      await this.pc.setRemoteDescription({ type: "offer", sdp });
      keepSections(this.pc);
      const sections = parseSections(sdp);
      const sending = publishedSections(this.pc, sections, wantedCodec);
      const answer = await this.pc.createAnswer();
      await this.pc.setLocalDescription(answer);
      const stopped = stoppedMids(sections);
      const local = this.pc.localDescription?.sdp ?? answer.sdp;
      return {
        sdp: rejectStoppedSections(reopenInactiveSections(local, stopped), sdp),
        sending,
        midToTrackId: {},
      };
    });
  }

  addCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    return this.serial.run(() => this.pc.addIceCandidate(candidate));
  }

  close(): void {
    void this.pc.close();
  }
}

export type OfferSink = (sdp: string, id: number) => void;

interface OfferedSection {
  kind: "audio" | "video";
  transceiver: RTCRtpTransceiver;
  down: DownTrack | undefined;
  /** The first offer that showed this section without a track; it may carry another once answered. */
  freedIn: number | undefined;
}

/** The connection the client receives on, in the two-connection form: we offer, it answers. */
export class SubscriberPeer {
  private pc: RTCPeerConnection | undefined;
  private readonly serial = new Serial();
  private offerId = 0;
  private answeredId = 0;
  private awaitingAnswer = false;
  private again = false;
  private offerQueued = false;
  private iceRestart = false;
  private closed = false;
  private readonly sections: OfferedSection[] = [];

  constructor(
    private readonly subscriberSid: string,
    private readonly onCandidate: (c: RTCIceCandidateInit) => void,
    private readonly onOffer: OfferSink,
  ) {}

  private peer(): RTCPeerConnection {
    if (!this.pc) {
      this.pc = createPeer("subscriber");
      this.pc.onIceCandidate.subscribe((c) => {
        if (c) this.onCandidate(c.toJSON());
      });
    }
    return this.pc;
  }

  get downTracks(): DownTrack[] {
    return this.sections.flatMap((s) => (s.down ? [s.down] : []));
  }

  /** How many sections the offers have; ended tracks' sections carry later ones. */
  get sectionCount(): number {
    return this.sections.length;
  }

  /** Starts sending the track; the client learns it as "publisherSid|trackSid". */
  subscribe(track: PublishedTrack, publisherSid: string): void {
    if (this.closed || !track.codec || this.sections.some((s) => s.down?.track === track)) return;
    const pc = this.peer();
    const kind = track.isVideo ? "video" : "audio";
    const streamId = `${publisherSid}|${track.sid}`;
    // A section may carry a new track once the client has taken it as inactive; before that it
    // would see only a changed stream on a receiver it already has, and no new track.
    let section = this.sections.find(
      (s) => !s.down && s.kind === kind && s.freedIn !== undefined && s.freedIn <= this.answeredId,
    );
    if (section) {
      section.transceiver.setDirection("sendonly");
      section.transceiver.sender.streamIds = [streamId];
      // Nothing goes out with the previous track's codec until the answer names the new one.
      (section.transceiver.sender as { codec: unknown }).codec = undefined;
    } else {
      const transceiver = pc.addTransceiver(kind, {
        direction: "sendonly",
        streams: [new MediaStream({ id: streamId })],
      });
      section = { kind, transceiver, down: undefined, freedIn: undefined };
      this.sections.push(section);
    }
    const transceiver = section.transceiver;
    (transceiver.sender as { trackId: string }).trackId = track.sid;
    // One codec per section: the sender stamps every packet with its first codec's type.
    transceiver.codecs = [forwardingCodec(track.codec, "subscriber")];
    section.down = new DownTrack(track, transceiver.sender, this.subscriberSid);
    section.freedIn = undefined;
    this.negotiate();
  }

  unsubscribe(track: PublishedTrack): void {
    const section = this.sections.find((s) => s.down?.track === track);
    if (!section?.down) return;
    section.down.close();
    section.down = undefined;
    // The section stays, inactive: stopping it would leave a rejected one in the bundle.
    section.transceiver.setDirection("inactive");
    this.negotiate();
  }

  /** Offers again with new ICE credentials, whatever was outstanding (its answer may be lost). */
  restartIce(): void {
    if (this.closed || !this.pc) return;
    this.iceRestart = true;
    this.awaitingAnswer = false;
    this.negotiate();
  }

  negotiate(): void {
    if (this.closed || !this.pc) return;
    // One offer at a time: changes made meanwhile go into the next one.
    if (this.awaitingAnswer || this.offerQueued) {
      this.again = this.again || this.awaitingAnswer;
      return;
    }
    this.offerQueued = true;
    void this.serial.run(async () => {
      this.offerQueued = false;
      const pc = this.pc;
      if (!pc || this.closed) return;
      this.awaitingAnswer = true;
      this.again = false;
      const id = this.offerId + 1;
      for (const s of this.sections) if (!s.down && s.freedIn === undefined) s.freedIn = id;
      const iceRestart = this.iceRestart;
      this.iceRestart = false;
      const offer = await pc.createOffer({ iceRestart });
      await pc.setLocalDescription(offer);
      this.offerId = id;
      this.onOffer(reopenInactiveSections(pc.localDescription?.sdp ?? offer.sdp), id);
    });
  }

  accept(sdp: string, id: number): Promise<void> {
    return this.serial.run(async () => {
      if (!this.pc || id !== this.offerId || !this.awaitingAnswer) return;
      await this.pc.setRemoteDescription({ type: "answer", sdp });
      this.awaitingAnswer = false;
      this.answeredId = id;
      if (this.again) this.negotiate();
    });
  }

  addCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    return this.serial.run(async () => {
      if (this.pc) await this.pc.addIceCandidate(candidate);
    });
  }

  close(): void {
    this.closed = true;
    for (const s of this.sections) s.down?.close();
    this.sections.length = 0;
    if (this.pc) void this.pc.close();
  }
}

/** The two-connection form. */
export class TwoPeers implements MediaPeers {
  readonly publisher: PublisherPeer;
  readonly subscriber: SubscriberPeer;

  constructor(
    subscriberSid: string,
    onCandidate: CandidateSink,
    onData: (label: string, bytes: Uint8Array) => void,
    onOffer: OfferSink,
    maxDataBacklog: number,
  ) {
    this.publisher = new PublisherPeer(
      (c) => {
        onCandidate(c, SignalTarget.PUBLISHER);
      },
      onData,
      maxDataBacklog,
    );
    this.subscriber = new SubscriberPeer(
      subscriberSid,
      (c) => {
        onCandidate(c, SignalTarget.SUBSCRIBER);
      },
      onOffer,
    );
  }

  get publishing(): RTCPeerConnection {
    return this.publisher.pc;
  }

  answer(sdp: string, wantedCodec: (cid: string) => string | undefined): Promise<Answered> {
    return this.publisher.answer(sdp, wantedCodec);
  }

  accept(sdp: string, id: number): Promise<void> {
    return this.subscriber.accept(sdp, id);
  }

  addCandidate(candidate: RTCIceCandidateInit, target: SignalTarget): Promise<void> {
    return target === SignalTarget.SUBSCRIBER
      ? this.subscriber.addCandidate(candidate)
      : this.publisher.addCandidate(candidate);
  }

  subscribe(track: PublishedTrack, publisherSid: string): void {
    this.subscriber.subscribe(track, publisherSid);
  }

  unsubscribe(track: PublishedTrack): void {
    this.subscriber.unsubscribe(track);
  }

  sendData(label: string, bytes: Uint8Array): boolean {
    return this.publisher.data.send(label, bytes);
  }

  dataBacklog(): number {
    return this.publisher.data.backlog();
  }

  restartIce(): void {
    this.subscriber.restartIce();
  }

  close(): void {
    this.subscriber.close();
    this.publisher.close();
  }
}
