// The two connections of a participant: the one it publishes on (it offers, we answer) and the one
// it receives on (we offer, it answers).
import {
  MediaStream,
  type RTCDataChannel,
  type RTCIceCandidateInit,
  type RTCPeerConnection,
  type RTCRtpTransceiver,
} from "werift";
import { chooseCodec, createPeer, forwardingCodec } from "./rtc.js";
import { isSending, parseSections, rejectStoppedSections } from "./sdp.js";
import { DownTrack, type PublishedTrack } from "./track.js";

export type CandidateSink = (candidate: RTCIceCandidateInit) => void;

/** Runs tasks one after another; a failed task does not stop the ones after it. */
class Serial {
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

export class PublisherPeer {
  readonly pc: RTCPeerConnection;
  private readonly serial = new Serial();
  private readonly channels = new Map<string, RTCDataChannel>();

  constructor(onCandidate: CandidateSink, onData: (label: string, bytes: Uint8Array) => void) {
    this.pc = createPeer("publisher");
    this.pc.onIceCandidate.subscribe((c) => {
      if (c) onCandidate(c.toJSON());
    });
    this.pc.onDataChannel.subscribe((channel) => {
      this.channels.set(channel.label, channel);
      channel.onMessage.subscribe((msg) => {
        if (typeof msg !== "string") onData(channel.label, msg);
      });
    });
  }

  /**
   * Answers an offer. wantedCodec gives the codec a track asked for (by cid); the answer lists only
   * that one, first, since the client takes the answer's order as it stands.
   */
  answer(
    sdp: string,
    wantedCodec: (cid: string) => string | undefined,
  ): Promise<{ sdp: string; sending: SendingSection[] }> {
    return this.serial.run(async () => {
      await this.pc.setRemoteDescription({ type: "offer", sdp });
      const sections = parseSections(sdp);
      const sending: SendingSection[] = [];
      for (const transceiver of this.pc.getTransceivers()) {
        const section = sections.find((s) => s.mid === transceiver.mid);
        if (!section || section.kind === "application") continue;
        const cid = section.trackId;
        const codec = chooseCodec(transceiver.codecs, cid === undefined ? undefined : wantedCodec(cid));
        if (codec) transceiver.codecs = [forwardingCodec(codec, "publisher")];
        if (isSending(section) && cid !== undefined) {
          sending.push({ mid: section.mid, cid, transceiver });
        }
      }
      const answer = await this.pc.createAnswer();
      await this.pc.setLocalDescription(answer);
      return { sdp: rejectStoppedSections(this.pc.localDescription?.sdp ?? answer.sdp, sdp), sending };
    });
  }

  addCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    return this.serial.run(() => this.pc.addIceCandidate(candidate));
  }

  /** Sends on the client's own channel of that label; the client reads its publisher channels too. */
  sendData(label: string, bytes: Uint8Array): boolean {
    const channel = this.channels.get(label);
    if (channel?.readyState !== "open") return false;
    channel.send(Buffer.from(bytes));
    return true;
  }

  close(): void {
    void this.pc.close();
  }
}

export type OfferSink = (sdp: string, id: number) => void;

export class SubscriberPeer {
  private pc: RTCPeerConnection | undefined;
  private readonly serial = new Serial();
  private offerId = 0;
  private awaitingAnswer = false;
  private again = false;
  private offerQueued = false;
  private closed = false;
  private readonly transceivers = new Map<DownTrack, RTCRtpTransceiver>();

  constructor(
    private readonly subscriberSid: string,
    private readonly onCandidate: CandidateSink,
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
    return [...this.transceivers.keys()];
  }

  /** Starts sending the track; the client learns it as "publisherSid|trackSid". */
  subscribe(track: PublishedTrack, publisherSid: string): DownTrack | undefined {
    if (this.closed || !track.codec) return undefined;
    const pc = this.peer();
    const kind = track.isVideo ? "video" : "audio";
    const stream = new MediaStream({ id: `${publisherSid}|${track.sid}` });
    const transceiver = pc.addTransceiver(kind, { direction: "sendonly", streams: [stream] });
    (transceiver.sender as { trackId: string }).trackId = track.sid;
    // One codec per section: the sender stamps every packet with its first codec's type.
    transceiver.codecs = [forwardingCodec(track.codec, "subscriber")];
    const down = new DownTrack(track, transceiver.sender, this.subscriberSid);
    this.transceivers.set(down, transceiver);
    track.downTracks.add(down);
    this.negotiate();
    return down;
  }

  unsubscribe(down: DownTrack): void {
    const transceiver = this.transceivers.get(down);
    if (!transceiver) return;
    this.transceivers.delete(down);
    down.close();
    down.track.downTracks.delete(down);
    // Stopping a section would leave a rejected one in the bundle, which browsers refuse.
    transceiver.setDirection("inactive");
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
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      this.offerId += 1;
      this.onOffer(pc.localDescription?.sdp ?? offer.sdp, this.offerId);
    });
  }

  answer(sdp: string, id: number): Promise<void> {
    return this.serial.run(async () => {
      if (!this.pc || id !== this.offerId || !this.awaitingAnswer) return;
      await this.pc.setRemoteDescription({ type: "answer", sdp });
      this.awaitingAnswer = false;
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
    for (const down of this.transceivers.keys()) {
      down.close();
      down.track.downTracks.delete(down);
    }
    this.transceivers.clear();
    if (this.pc) void this.pc.close();
  }
}
