import type { Participant, Room } from "livekit-client";
import { useEffect, useState } from "react";
import { participantTrackEvents, roomEvents } from "../lib/call/libraryNames";
import { getAudioSettings } from "../lib/call/settings/stores";

const pollMs = 50;
const holdMs = 250;

interface Analyser {
  track: MediaStreamTrack;
  ctx: AudioContext;
  node: AnalyserNode;
  bins: Uint8Array<ArrayBuffer>;
}

function firstAudioTrack(p: Participant): MediaStreamTrack | null {
  for (const pub of p.audioTrackPublications.values()) {
    const track = pub.track?.mediaStreamTrack;
    if (track) return track;
  }
  return null;
}

function makeAnalyser(track: MediaStreamTrack): Analyser | null {
  if (typeof AudioContext === "undefined") return null;
  try {
    const ctx = new AudioContext();
    const node = ctx.createAnalyser();
    node.fftSize = 256;
    node.smoothingTimeConstant = 0.2;
    ctx.createMediaStreamSource(new MediaStream([track])).connect(node);
    return { track, ctx, node, bins: new Uint8Array(node.frequencyBinCount) };
  } catch {
    return null;
  }
}

const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) =>
  a.size === b.size && [...a].every((v) => b.has(v));

/** Who speaks now, measured in this page from each participant's first audio track. */
export function useActiveSpeakers(room: Room | null): ReadonlySet<string> {
  const [speaking, setSpeaking] = useState<ReadonlySet<string>>(() => new Set());
  useEffect(() => {
    setSpeaking(new Set());
    if (!room) return;
    const analysers = new Map<string, Analyser>();
    const lastSpoken = new Map<string, number>();
    const close = (a: Analyser) => void a.ctx.close().catch(() => undefined);

    const evaluate = (p: Participant) => {
      if (!p.identity) return;
      const track = firstAudioTrack(p);
      const current = analysers.get(p.identity);
      if (current && current.track === track) return;
      if (current) close(current);
      analysers.delete(p.identity);
      const made = track ? makeAnalyser(track) : null;
      if (made) analysers.set(p.identity, made);
    };
    const everyone = () => [room.localParticipant, ...room.remoteParticipants.values()];
    const participantEvents = participantTrackEvents;
    const watched = new Map<Participant, () => void>();
    const watch = (p: Participant) => {
      if (watched.has(p)) return;
      const handler = () => evaluate(p);
      for (const e of participantEvents) p.on(e, handler);
      watched.set(p, handler);
      evaluate(p);
    };
    const unwatch = (p: Participant) => {
      const handler = watched.get(p);
      if (handler) for (const e of participantEvents) p.off(e, handler);
      watched.delete(p);
      const a = analysers.get(p.identity);
      if (a) close(a);
      analysers.delete(p.identity);
      lastSpoken.delete(p.identity);
    };
    everyone().forEach(watch);
    const onConnected = (p: Participant) => watch(p);
    const onDisconnected = (p: Participant) => unwatch(p);
    room
      .on(roomEvents.participantConnected, onConnected)
      .on(roomEvents.participantDisconnected, onDisconnected);

    const timer = window.setInterval(() => {
      everyone().forEach(evaluate);
      const threshold = getAudioSettings().voiceThreshold;
      const now = Date.now();
      for (const [id, a] of analysers) {
        a.node.getByteFrequencyData(a.bins);
        let sum = 0;
        for (const v of a.bins) sum += v;
        if (sum / (a.bins.length * 255) > threshold) lastSpoken.set(id, now);
      }
      const next = new Set([...lastSpoken].filter(([, t]) => now - t <= holdMs).map(([id]) => id));
      setSpeaking((prev) => (sameSet(prev, next) ? prev : next));
    }, pollMs);

    return () => {
      window.clearInterval(timer);
      room
        .off(roomEvents.participantConnected, onConnected)
        .off(roomEvents.participantDisconnected, onDisconnected);
      for (const p of [...watched.keys()]) unwatch(p);
      for (const a of analysers.values()) close(a);
    };
  }, [room]);
  return speaking;
}
