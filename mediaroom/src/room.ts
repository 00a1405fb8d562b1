// Rooms: made on the first join, closed when the last participant leaves. Host thread only.
import {
  DisconnectReason,
  ParticipantInfo_State,
  ParticipantUpdate,
  Room as RoomInfo,
  SpeakerInfo,
  SpeakersChanged,
} from "@livekit/protocol";
import { relayData } from "./data.js";
import { newId } from "./ids.js";
import type { Participant, RoomLink } from "./participant.js";
import { sendBitrateEstimate } from "./rtc.js";
import { SpeakerTracker } from "./speakers.js";
import type { PublishedTrack } from "./track.js";

const speakerWindowMs = 250;
/**
 * Changes of a participant's state (mute, becoming active) within this long go out as one update:
 * the others only need the latest state, and a client toggling as fast as it can must not send
 * everyone an update per toggle.
 */
const changesWindowMs = 100;
const estimateEveryMs = 500;
const estimateBitsPerSecond = 15_000_000;

export class Room implements RoomLink {
  readonly sid = newId("RM_");
  readonly createdAt = Date.now();
  readonly participants = new Map<string, Participant>();
  private readonly speakers = new SpeakerTracker();
  private readonly timers: NodeJS.Timeout[];
  private readonly changed = new Set<Participant>();
  private changesTimer: NodeJS.Timeout | undefined;

  constructor(
    readonly name: string,
    private readonly onEmpty: (room: Room) => void,
    /** A session that has left for good (not one that dropped and may resume). */
    private readonly onLeft: (room: Room, p: Participant) => void = () => undefined,
  ) {
    this.timers = [
      setInterval(() => {
        this.reportSpeakers();
      }, speakerWindowMs),
      setInterval(() => {
        this.sendEstimates();
      }, estimateEveryMs),
    ];
    for (const t of this.timers) t.unref();
  }

  info(): RoomInfo {
    return new RoomInfo({
      sid: this.sid,
      name: this.name,
      creationTime: BigInt(Math.floor(this.createdAt / 1000)),
      creationTimeMs: BigInt(this.createdAt),
      numParticipants: this.participants.size,
    });
  }

  byIdentity(identity: string): Participant | undefined {
    return [...this.participants.values()].find((p) => p.identity === identity);
  }

  others(p: Participant): Participant[] {
    return [...this.participants.values()].filter((o) => o !== p && !o.closed);
  }

  othersOf(p: Participant): Participant[] {
    return this.others(p);
  }

  /** Adds a participant whose join response has been sent; it gets every running track. */
  add(p: Participant): void {
    this.participants.set(p.sid, p);
    this.broadcastUpdate(p);
    if (!p.grants.canSubscribe) return;
    for (const other of this.others(p)) {
      for (const track of other.readyTracks) p.peers.subscribe(track, other.sid);
    }
  }

  trackReady(p: Participant, track: PublishedTrack): void {
    // The others learn the track (with its codec) before its section arrives.
    p.nextVersion();
    this.broadcastUpdate(p);
    for (const other of this.others(p)) {
      if (other.grants.canSubscribe) other.peers.subscribe(track, p.sid);
    }
  }

  trackGone(p: Participant, track: PublishedTrack): void {
    this.dropSubscriptions(track);
    track.close();
    p.nextVersion();
    this.broadcastUpdate(p);
  }

  infoChanged(p: Participant): void {
    this.changed.add(p);
    this.changesTimer ??= setTimeout(() => {
      this.changesTimer = undefined;
      const due = [...this.changed];
      this.changed.clear();
      for (const q of due) if (!q.closed && this.participants.has(q.sid)) this.broadcastUpdate(q);
    }, changesWindowMs);
  }

  data(p: Participant, label: string, bytes: Uint8Array): void {
    const peers = this.others(p).map((o) => ({ sid: o.sid, identity: o.identity }));
    const relayed = relayData(
      bytes,
      { sid: p.sid, identity: p.identity, canPublishData: p.grants.canPublishData },
      peers,
    );
    if (!relayed) return;
    // A receiver whose channel is backed up misses the message; it is dropped if that lasts.
    for (const sid of relayed.to) this.participants.get(sid)?.peers.sendData(label, relayed.bytes);
  }

  audioLevel(p: Participant, dbov: number): void {
    this.speakers.observe(p.sid, dbov);
  }

  leave(p: Participant, reason: DisconnectReason): void {
    if (!this.participants.delete(p.sid)) return;
    for (const track of p.readyTracks) this.dropSubscriptions(track);
    const gone = p.info(ParticipantInfo_State.DISCONNECTED);
    gone.version = p.nextVersion();
    gone.tracks = [];
    gone.disconnectReason = reason;
    p.close(reason, reason !== DisconnectReason.CLIENT_INITIATED);
    this.onLeft(this, p);
    const update = { case: "update" as const, value: new ParticipantUpdate({ participants: [gone] }) };
    for (const other of this.participants.values()) other.send(update);
    const silent = this.speakers.remove(p.sid);
    if (silent.length > 0) this.sendSpeakers(silent);
    if (this.participants.size === 0) this.close();
  }

  private dropSubscriptions(track: PublishedTrack): void {
    for (const other of this.participants.values()) other.peers.unsubscribe(track);
  }

  private broadcastUpdate(p: Participant): void {
    this.changed.delete(p);
    const update = { case: "update" as const, value: new ParticipantUpdate({ participants: [p.info()] }) };
    for (const other of this.others(p)) other.send(update);
  }

  private reportSpeakers(): void {
    const changes = this.speakers.close();
    if (changes.length > 0) this.sendSpeakers(changes);
  }

  private sendSpeakers(changes: { sid: string; level: number; active: boolean }[]): void {
    const message = {
      case: "speakersChanged" as const,
      value: new SpeakersChanged({ speakers: changes.map((c) => new SpeakerInfo(c)) }),
    };
    // Everyone, the speaker included: the client marks its own participant from this too.
    for (const p of this.participants.values()) p.send(message);
  }

  private sendEstimates(): void {
    for (const p of this.participants.values()) {
      for (const track of p.readyTracks) {
        if (!track.isVideo || !track.receiver) continue;
        void sendBitrateEstimate(track.receiver, track.ssrcs(), estimateBitsPerSecond).catch(() => undefined);
      }
    }
  }

  /** Ends every participant (server shutting down) and stops the timers. */
  close(reason: DisconnectReason = DisconnectReason.ROOM_DELETED): void {
    for (const t of this.timers) clearInterval(t);
    clearTimeout(this.changesTimer);
    for (const p of [...this.participants.values()]) {
      this.participants.delete(p.sid);
      p.close(reason, true);
      this.onLeft(this, p);
    }
    this.onEmpty(this);
  }
}
