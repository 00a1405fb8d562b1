import type { RemoteParticipant, RemoteTrack, RemoteTrackPublication } from "livekit-client";
import { sources } from "./libraryNames";
import { getAudioSettings } from "./settings/stores";
import { getParticipantVolume } from "./participantVolumes";

// What the user hears of the others: every remote audio track plays through its own gain stage, so
// a participant can be turned up to 200 % and a sharer's screen audio silenced on its own. The
// graph is fed from the track itself: an element's source node gives silence for a media stream
// while the element goes on playing, so the element stays muted and only the graph is heard.

export type RemoteTrackSource = "microphone" | "screenshare";

export interface RemoteAudioPipeline {
  trackSid: string;
  participantId: string;
  trackSource: RemoteTrackSource;
  audio: HTMLMediaElement;
  ctx: AudioContext;
  source: MediaStreamAudioSourceNode;
  gain: GainNode;
  /** Where the gain plays: the context's own output, or an element (for its output device). */
  output: HTMLAudioElement | null;
}

/** What the gains depend on, read at the moment a gain is set. */
export interface RemoteAudioState {
  deafened: boolean;
  watchingShareUserIds: ReadonlySet<string>;
  screenShareAudioMutedIds: ReadonlySet<string>;
  shareVolume: (userId: string) => number;
}

const rampSeconds = 0.02;
const pipelines = new Map<string, RemoteAudioPipeline>();

export function clampPipelineGain(value: number): number {
  if (!Number.isFinite(value) || value < 0) return 0;
  return value > 2 ? 2 : value;
}

export function allPipelines(): RemoteAudioPipeline[] {
  return [...pipelines.values()];
}

export function initialPipelineGain(
  pipeline: Pick<RemoteAudioPipeline, "participantId" | "trackSource">,
  state: RemoteAudioState,
): number {
  if (state.deafened) return 0;
  if (pipeline.trackSource === "screenshare") {
    const id = pipeline.participantId;
    return state.watchingShareUserIds.has(id) && !state.screenShareAudioMutedIds.has(id)
      ? state.shareVolume(id)
      : 0;
  }
  return getParticipantVolume(pipeline.participantId);
}

export function setPipelineGain(pipeline: RemoteAudioPipeline, gain: number): void {
  pipeline.gain.gain.setTargetAtTime(clampPipelineGain(gain), pipeline.ctx.currentTime, rampSeconds);
}

/** Every pipeline follows the state of this moment (deafen, watched shares, volumes). */
export function refreshPipelineGains(state: RemoteAudioState): void {
  for (const p of pipelines.values()) setPipelineGain(p, initialPipelineGain(p, state));
}

type AudioContextClass = new () => AudioContext;

interface SinkCapable {
  setSinkId?: (id: string) => Promise<void>;
}

/**
 * The gain's way to the speakers: the context's output where the context can pick its device,
 * else an element of its own playing the graph (older engines pick devices only on elements).
 */
function connectOutput(ctx: AudioContext, gain: GainNode): HTMLAudioElement | null {
  if (typeof (ctx as unknown as SinkCapable).setSinkId === "function") {
    gain.connect(ctx.destination);
    return null;
  }
  const destination = ctx.createMediaStreamDestination();
  gain.connect(destination);
  const element = new Audio();
  element.autoplay = true;
  element.srcObject = destination.stream;
  void element.play()?.catch(() => undefined);
  return element;
}

export function createPipeline(
  element: HTMLMediaElement,
  stream: MediaStream,
  info: { trackSid: string; participantId: string; trackSource: RemoteTrackSource },
  Context: AudioContextClass | undefined = typeof AudioContext === "undefined" ? undefined : AudioContext,
): RemoteAudioPipeline | null {
  if (!Context) return null;
  // A track subscribed again gets one pipeline: an older one would go on playing unrefreshed.
  destroyPipeline(info.trackSid);
  try {
    const ctx = new Context();
    const resume = () => {
      if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);
    };
    resume();
    ctx.onstatechange = resume;
    const source = ctx.createMediaStreamSource(stream);
    const gain = ctx.createGain();
    gain.gain.value = 0;
    source.connect(gain);
    const output = connectOutput(ctx, gain);
    // The element keeps the stream flowing but is never heard itself, also after a re-attach.
    element.muted = true;
    element.addEventListener("volumechange", () => {
      if (pipelines.get(info.trackSid)?.audio === element && !element.muted) element.muted = true;
    });
    const pipeline = { ...info, audio: element, ctx, source, gain, output };
    pipelines.set(info.trackSid, pipeline);
    return pipeline;
  } catch (err) {
    console.error("createPipeline failed", err);
    return null;
  }
}

export function destroyPipeline(trackSid: string): void {
  const p = pipelines.get(trackSid);
  if (!p) return;
  pipelines.delete(trackSid);
  try {
    p.source.disconnect();
    p.gain.disconnect();
    p.ctx.onstatechange = null;
    if (p.output) {
      p.output.pause();
      p.output.srcObject = null;
    }
    void p.ctx.close().catch(() => undefined);
  } catch {
    // closing is best effort
  }
}

async function setPipelineSink(p: RemoteAudioPipeline, deviceId: string): Promise<void> {
  const target = (p.output ?? p.ctx) as unknown as SinkCapable;
  if (!target.setSinkId) return;
  try {
    await target.setSinkId(deviceId || (p.output ? "" : "default"));
  } catch (err) {
    console.warn("AudioContext.setSinkId failed", p.trackSid, err);
  }
}

export async function setPipelinesSinkId(deviceId: string): Promise<void> {
  await Promise.all(allPipelines().map((p) => setPipelineSink(p, deviceId)));
}

function isScreenAudio(track: RemoteTrack, publication: RemoteTrackPublication): boolean {
  return track.source === sources.screenShareAudio || publication.source === sources.screenShareAudio;
}

/** A remote audio track was subscribed: an element of its own, a pipeline, and the output device. */
export function attachTrack(
  track: RemoteTrack,
  publication: RemoteTrackPublication,
  participant: RemoteParticipant,
  state: RemoteAudioState,
): void {
  if (track.kind !== "audio") return;
  const element = track.attach();
  if (!(element instanceof HTMLAudioElement)) return;
  const sid = track.sid ?? publication.trackSid ?? "";
  const screen = isScreenAudio(track, publication);
  const identity = participant.identity;
  element.autoplay = true;
  element.setAttribute("playsinline", "true");
  // The library hands an element that left the page to its next track: nothing of the last stays.
  element.setAttribute("data-livekit-track", sid);
  if (screen) element.setAttribute("data-track-source", "screenshare");
  else element.removeAttribute("data-track-source");
  if (identity) element.setAttribute("data-participant", identity);
  else element.removeAttribute("data-participant");
  document.body.appendChild(element);

  const pipeline =
    sid && identity
      ? createPipeline(element, new MediaStream([track.mediaStreamTrack]), {
          trackSid: sid,
          participantId: identity,
          trackSource: screen ? "screenshare" : "microphone",
        })
      : null;
  if (pipeline) {
    setPipelineGain(pipeline, initialPipelineGain(pipeline, state));
  } else {
    // Without an audio graph the element alone plays, at most at full volume.
    element.muted = false;
    element.volume = Math.min(1, screen ? state.shareVolume(identity) : getParticipantVolume(identity));
    if (state.deafened) element.muted = true;
    else if (screen)
      element.muted = !(
        state.watchingShareUserIds.has(identity) && !state.screenShareAudioMutedIds.has(identity)
      );
  }

  const output = getAudioSettings().outputDeviceId;
  const sink = element as unknown as SinkCapable;
  if (output && pipeline) void setPipelineSink(pipeline, output);
  else if (output && sink.setSinkId) {
    sink.setSinkId(output).catch((err: unknown) => console.warn("setSinkId on attach failed", err));
  }
}

export function detachTrack(track: RemoteTrack): void {
  if (track.kind !== "audio") return;
  for (const el of track.detach()) el.remove();
  if (!track.sid) return;
  destroyPipeline(track.sid);
  // The library detaches its elements before it reports the track gone; ours go by their sid.
  for (const el of document.querySelectorAll("audio[data-livekit-track]")) {
    if (el.getAttribute("data-livekit-track") === track.sid) el.remove();
  }
}
