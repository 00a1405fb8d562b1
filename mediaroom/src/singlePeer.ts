// The single-connection form: the client makes every offer, publishing on some sections and
// offering to receive on others ("slots"). Our answer puts the tracks it subscribes to into those
// slots; when it needs more, or when a slot must change, we ask it to offer again.
import { SignalTarget } from "@livekit/protocol";
import type { RTCIceCandidateInit, RTCPeerConnection, RTCRtpTransceiver } from "werift";
import {
  type Answered,
  type CandidateSink,
  DataChannels,
  type MediaPeers,
  publishedSections,
  Serial,
  stoppedMids,
} from "./peers.js";
import { createPeer, forwardingCodec, keepSections } from "./rtc.js";
import { isSending, parseSections, rejectStoppedSections, reopenInactiveSections } from "./sdp.js";
import { DownTrack, type PublishedTrack } from "./track.js";

interface Slot {
  kind: "audio" | "video";
  transceiver: RTCRtpTransceiver;
  down: DownTrack | undefined;
  publisherSid: string;
  /**
   * Carried a track that has ended. The client must see the slot inactive in one answer before it
   * carries another: a receiver that goes on receiving reports no new track.
   */
  draining: boolean;
}

interface Wanted {
  track: PublishedTrack;
  publisherSid: string;
}

/** Asks the client for this many more receiving sections of each kind and a new offer. */
export type AskForOffer = (audios: number, videos: number) => void;

/** How long an ask for a new offer may go unanswered before it is made again. */
const askAgainMs = 3000;

export class SinglePeer implements MediaPeers {
  readonly publishing: RTCPeerConnection;
  private readonly data: DataChannels;
  private readonly serial = new Serial();
  private readonly slots = new Map<string, Slot>();
  private wanted: Wanted[] = [];
  private askedAt: number | undefined;
  private askScheduled = false;
  private closed = false;

  constructor(
    private readonly subscriberSid: string,
    onCandidate: CandidateSink,
    onData: (label: string, bytes: Uint8Array) => void,
    private readonly ask: AskForOffer,
    maxDataBacklog: number,
  ) {
    this.publishing = createPeer("single");
    this.publishing.onIceCandidate.subscribe((c) => {
      // Everything travels on the one connection, which the client calls its publisher.
      if (c) onCandidate(c.toJSON(), SignalTarget.PUBLISHER);
    });
    this.data = new DataChannels(this.publishing, onData, maxDataBacklog);
  }

  get slotCount(): number {
    return this.slots.size;
  }

  answer(sdp: string, wantedCodec: (cid: string) => string | undefined): Promise<Answered> {
    return this.serial.run(async () => {
      this.askedAt = undefined;
      const pc = this.publishing;
      await pc.setRemoteDescription({ type: "offer", sdp });
      keepSections(pc);
      const sections = parseSections(sdp);
      const sending = publishedSections(
        pc,
        sections,
        wantedCodec,
        (s) => isSending(s) && s.trackId !== undefined,
      );
      const byMid = new Map(sections.map((s) => [s.mid, s]));

      for (const transceiver of pc.getTransceivers()) {
        const section = transceiver.mid === null ? undefined : byMid.get(transceiver.mid);
        if (!section || (section.kind !== "audio" && section.kind !== "video")) continue;
        const receives =
          section.port !== 0 && (section.direction === "recvonly" || section.direction === "sendrecv");
        const slot = this.slots.get(section.mid);
        if (receives && !slot) {
          this.slots.set(section.mid, {
            kind: section.kind,
            transceiver,
            down: undefined,
            publisherSid: "",
            draining: false,
          });
        } else if (!receives && slot) {
          // The client gave the section up; what it carried waits for another one.
          if (slot.down) this.release(slot, true);
          this.slots.delete(section.mid);
        }
      }

      this.assignWaiting();
      const midToTrackId: Record<string, string> = {};
      const inactive = new Set<Slot>();
      for (const [mid, slot] of this.slots) {
        const clientSends = byMid.get(mid)?.direction === "sendrecv";
        const down = slot.down;
        const codec = down && this.offeredCodec(slot.transceiver, down.track);
        // A client that cannot receive the track's codec in this slot does not get it.
        if (down && !codec) this.release(slot, false);
        const t = slot.transceiver;
        if (down && codec) {
          t.codecs = [codec];
          // The sender stamps its codec's payload type, which must be the client's own.
          (t.sender as { codec: unknown }).codec = codec;
          t.sender.streamIds = [`${slot.publisherSid}|${down.track.sid}`];
          (t.sender as { trackId: string }).trackId = down.track.sid;
          t.setDirection(clientSends ? "sendrecv" : "sendonly");
          midToTrackId[mid] = down.track.sid;
        } else {
          t.setDirection(clientSends ? "recvonly" : "inactive");
          inactive.add(slot);
        }
      }

      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      const stopped = stoppedMids(sections);
      const local = pc.localDescription?.sdp ?? answer.sdp;
      for (const slot of inactive) if (!slot.down) slot.draining = false;
      if (this.wanted.length > 0) this.askSoon();
      return {
        sdp: rejectStoppedSections(reopenInactiveSections(local, stopped), sdp),
        sending,
        midToTrackId,
      };
    });
  }

  /** The client's own codec for this track in a slot it offered, with its payload type. */
  private offeredCodec(t: RTCRtpTransceiver, track: PublishedTrack) {
    const wanted = track.codecMime.toLowerCase();
    const codec = t.codecs.find(
      (c) =>
        c.mimeType.toLowerCase() === wanted &&
        (wanted !== "video/vp9" || !/profile-id=[1-9]/.test(c.parameters ?? "")),
    );
    return codec && forwardingCodec(codec, "subscriber");
  }

  private assignWaiting(): void {
    const still: Wanted[] = [];
    for (const w of this.wanted) {
      const kind = w.track.isVideo ? "video" : "audio";
      const slot = [...this.slots.values()].find((s) => s.kind === kind && !s.down && !s.draining);
      if (!slot) {
        still.push(w);
        continue;
      }
      slot.down = new DownTrack(w.track, slot.transceiver.sender, this.subscriberSid);
      slot.publisherSid = w.publisherSid;
    }
    this.wanted = still;
  }

  /** Stops what a slot carries; with `again`, the track waits for another slot. */
  private release(slot: Slot, again: boolean): void {
    const down = slot.down;
    if (!down) return;
    down.close();
    slot.down = undefined;
    slot.draining = true;
    if (again) this.wanted.push({ track: down.track, publisherSid: slot.publisherSid });
  }

  private free(kind: "audio" | "video"): number {
    return [...this.slots.values()].filter((s) => s.kind === kind && !s.down && !s.draining).length;
  }

  /** One ask for all the changes of this turn; again if the client let a while pass. */
  private askSoon(): void {
    if (this.closed || this.askScheduled) return;
    if (this.askedAt !== undefined && Date.now() - this.askedAt < askAgainMs) return;
    this.askScheduled = true;
    setImmediate(() => {
      this.askScheduled = false;
      if (this.closed) return;
      const need = (kind: "audio" | "video") =>
        Math.max(
          0,
          this.wanted.filter((w) => (w.track.isVideo ? "video" : "audio") === kind).length - this.free(kind),
        );
      this.askedAt = Date.now();
      this.ask(need("audio"), need("video"));
    });
  }

  subscribe(track: PublishedTrack, publisherSid: string): void {
    if (this.closed || !track.codec) return;
    if (this.wanted.some((w) => w.track === track)) return;
    if ([...this.slots.values()].some((s) => s.down?.track === track)) return;
    this.wanted.push({ track, publisherSid });
    this.askSoon();
  }

  unsubscribe(track: PublishedTrack): void {
    this.wanted = this.wanted.filter((w) => w.track !== track);
    const slot = [...this.slots.values()].find((s) => s.down?.track === track);
    if (!slot) return;
    this.release(slot, false);
    this.askSoon();
  }

  accept(): Promise<void> {
    return Promise.resolve();
  }

  addCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    return this.serial.run(() => this.publishing.addIceCandidate(candidate));
  }

  sendData(label: string, bytes: Uint8Array): boolean {
    return this.data.send(label, bytes);
  }

  dataBacklog(): number {
    return this.data.backlog();
  }

  restartIce(): void {
    // The client restarts ICE with its next offer.
  }

  close(): void {
    this.closed = true;
    for (const slot of this.slots.values()) slot.down?.close();
    this.slots.clear();
    this.wanted = [];
    void this.publishing.close();
  }
}
