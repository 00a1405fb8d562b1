import type { SupabaseClient } from "@supabase/supabase-js";
import {
  ConnectionState,
  Room,
  RoomEvent,
  Track,
  type RemoteParticipant,
  type RemoteTrack,
  type RemoteTrackPublication,
  type RoomOptions,
} from "livekit-client";
import { applyBackgroundBlur, cameraBlur, removeBackgroundBlur } from "./backgroundBlur";
import { enterCallPresence } from "./callPresence";
import type { CallMedia, EngineMixer, RoomEvents } from "./engine/engine";
import { CallEncryptionRefused } from "./encryptionRefused";
import { createMediaE2ee, isMediaE2eeSupported, type ConversationKeyLike } from "./mediaE2ee";
import type { CallMixer } from "./mixer";
import { openMicrophone, startMicPipeline, type SoundboardLevels } from "./micPipeline";
import {
  attachTrack,
  detachTrack,
  refreshPipelineGains,
  setPipelinesSinkId,
  type RemoteAudioState,
} from "./remoteAudio";
import { DisplayCaptureRefused, pickDisplaySource, startNativeDisplayCapture } from "./nativeDisplayCapture";
import { createScreenShareController, type ShareRoom } from "./screenShare";
import { getQualityPreset, getScreenSharePreset } from "./settings/presets";
import {
  getAudioSettings,
  getE2eeSettings,
  getScreenShareSettings,
  updateAudioSettings,
} from "./settings/stores";
import { isDesktopShell } from "../shell";
import { startSystemAudioCapture } from "./systemAudio";
import { broadcastPresence, decodeVoicePresence } from "./voicePresence";

// Media rooms over the media-room client library: one room per conversation, joined with a token
// from the backend's "mint-livekit-token". This is the engine's media layer.

export interface LivekitToken {
  token: string;
  url: string;
  roomName: string;
  identity: string;
}

export async function fetchLivekitToken(
  client: SupabaseClient,
  conversationId: string,
): Promise<LivekitToken> {
  const { data, error } = await client.functions.invoke<unknown>("mint-livekit-token", {
    body: { conversationId },
  });
  if (error) throw error;
  if (data === null || typeof data !== "object") throw new Error("invalid token response");
  const fields = data as Record<string, unknown>;
  const text = (k: string) =>
    typeof fields[k] === "string" && fields[k] !== "" ? (fields[k] as string) : null;
  const token = text("token");
  const url = text("url");
  const roomName = text("roomName");
  const identity = text("identity");
  if (!token || !url || !roomName || !identity) throw new Error("incomplete token response");
  return { token, url, roomName, identity };
}

/** The options of every room, with the presets of the settings at this moment. */
export function roomOptions(e2ee?: RoomOptions["e2ee"]): RoomOptions {
  const voice = getQualityPreset(getAudioSettings().quality);
  const share = getScreenSharePreset(getScreenShareSettings().preset);
  return {
    adaptiveStream: true,
    dynacast: true,
    publishDefaults: {
      videoCodec: "vp9",
      scalabilityMode: "L3T3_KEY",
      degradationPreference: "balanced",
      backupCodec: true,
      audioPreset: { maxBitrate: voice.bitrateKbps * 1000, priority: "high" },
      red: true,
      dtx: !voice.stereo,
      forceStereo: voice.stereo,
      screenShareEncoding: {
        maxBitrate: share.bitrateKbps * 1000,
        maxFramerate: share.framerate,
        priority: "high",
      },
    },
    ...(e2ee ? { e2ee } : {}),
  };
}

export interface LivekitMediaDeps {
  client: SupabaseClient;
  /** The conversation's active key, or null when this device holds none (the call joins clear). */
  conversationKey(conversationId: string): Promise<ConversationKeyLike | null>;
  soundboardLevels(): Promise<SoundboardLevels>;
}

function wireRoom(room: Room, events: RoomEvents, audio: () => RemoteAudioState): void {
  room
    .on(RoomEvent.ConnectionStateChanged, (state: ConnectionState) => {
      if (state === ConnectionState.Reconnecting || state === ConnectionState.SignalReconnecting) {
        events.connectionState("reconnecting");
      } else if (state === ConnectionState.Connected) {
        events.connectionState("connected");
      } else if (state === ConnectionState.Disconnected) {
        events.connectionState("disconnected");
      }
    })
    .on(RoomEvent.ParticipantConnected, () => events.participantConnected())
    .on(RoomEvent.ParticipantDisconnected, () => events.participantDisconnected())
    .on(
      RoomEvent.TrackSubscribed,
      (track: RemoteTrack, publication: RemoteTrackPublication, participant: RemoteParticipant) => {
        if (track.kind === Track.Kind.Audio) attachTrack(track, publication, participant, audio());
        else if (isScreenVideo(track, publication) && participant.identity) {
          events.screenShareSubscribed({
            track,
            trackSid: track.sid ?? publication.trackSid,
            participantId: participant.identity,
            participantName: participant.name || participant.identity,
          });
        }
        events.participantsChanged();
      },
    )
    .on(
      RoomEvent.TrackUnsubscribed,
      (track: RemoteTrack, publication: RemoteTrackPublication, participant: RemoteParticipant) => {
        detachTrack(track);
        if (track.kind === Track.Kind.Video) {
          events.screenShareUnsubscribed(track.sid ?? publication.trackSid, participant.identity || null);
        }
        events.participantsChanged();
      },
    )
    .on(RoomEvent.TrackPublished, () => events.participantsChanged())
    .on(RoomEvent.TrackUnpublished, () => events.participantsChanged())
    .on(RoomEvent.TrackMuted, () => events.participantsChanged())
    .on(RoomEvent.TrackUnmuted, () => events.participantsChanged())
    .on(RoomEvent.DataReceived, (payload: Uint8Array, participant?: RemoteParticipant) => {
      if (!participant?.identity) return;
      const fields = decodeVoicePresence(payload);
      if (fields) events.voicePresence(participant.identity, fields);
    })
    .on(RoomEvent.Reconnected, () => events.participantReconnected())
    .on(RoomEvent.LocalTrackPublished, () => events.localTracksChanged(ownTracks(room)))
    .on(RoomEvent.LocalTrackUnpublished, () => events.localTracksChanged(ownTracks(room)));
}

const isScreenVideo = (track: RemoteTrack, publication: RemoteTrackPublication) =>
  track.kind === Track.Kind.Video &&
  (track.source === Track.Source.ScreenShare || publication.source === Track.Source.ScreenShare);

const ownTracks = (room: Room) => ({
  camera: room.localParticipant.isCameraEnabled,
  screen: room.localParticipant.isScreenShareEnabled,
});

/** The own share as the screen-share controller drives it. */
function shareRoom(room: Room): ShareRoom {
  const local = room.localParticipant;
  const screenAudio = () =>
    [...local.trackPublications.values()].filter(
      (p) => p.source === Track.Source.ScreenShareAudio && p.track,
    );
  return {
    isSharing: () => local.isScreenShareEnabled,
    async enableShare(request) {
      if (isDesktopShell()) {
        const source = await pickDisplaySource();
        if (!source) throw new DisplayCaptureRefused();
        const capture = await startNativeDisplayCapture(source, request.resolution);
        try {
          await local.publishTrack(capture.track, { source: Track.Source.ScreenShare });
        } catch (err) {
          await capture.stop();
          throw err;
        }
        return;
      }
      await local.setScreenShareEnabled(true, {
        audio: request.audio,
        resolution: request.resolution,
        contentHint: request.contentHint,
        ...(request.displaySurface ? { video: { displaySurface: request.displaySurface } } : {}),
      });
    },
    async disableShare() {
      await local.setScreenShareEnabled(false);
    },
    publishesScreenAudio: () => screenAudio().length > 0,
    async publishScreenAudio(track) {
      await local.publishTrack(track, { source: Track.Source.ScreenShareAudio });
    },
    async unpublishScreenAudio(track) {
      for (const pub of screenAudio()) {
        if (track && pub.track?.mediaStreamTrack !== track) continue;
        await local.unpublishTrack(pub.track!, true).catch(() => undefined);
      }
    },
    shareVideoTrack: () =>
      local.getTrackPublication(Track.Source.ScreenShare)?.track?.mediaStreamTrack ?? null,
  };
}

/** Blur follows the settings whenever the own camera is on. */
export async function followBlurSetting(room: Room): Promise<void> {
  if (!room.localParticipant.isCameraEnabled) return;
  if (getAudioSettings().videoBackgroundBlur) await applyBackgroundBlur(room.localParticipant);
  else await removeBackgroundBlur(room.localParticipant);
}

export function createLivekitMedia(deps: LivekitMediaDeps): CallMedia<Room> {
  const share = createScreenShareController({ startSystemAudio: startSystemAudioCapture });
  const cameraOn = async (room: Room, enabled: boolean) => {
    // With the blur on, a new camera is published only once its frames come blurred.
    const processor = enabled && getAudioSettings().videoBackgroundBlur ? cameraBlur() : undefined;
    await room.localParticipant.setCameraEnabled(enabled, processor && { processor });
    if (enabled && getAudioSettings().videoBackgroundBlur) await applyBackgroundBlur(room.localParticipant);
  };
  return {
    fetchToken: (conversationId) => fetchLivekitToken(deps.client, conversationId),
    async createRoom(conversationId, events, audio) {
      let e2ee: RoomOptions["e2ee"];
      if (getE2eeSettings().enabled) {
        // Without a usable key the call is refused, never joined in the clear.
        if (!isMediaE2eeSupported()) throw new CallEncryptionRefused("call_unsupported");
        const key = await deps.conversationKey(conversationId).catch((err: unknown) => {
          console.warn("conversation key for the call unavailable", err);
          return null;
        });
        if (!key) throw new CallEncryptionRefused("call_no_key");
        e2ee = await createMediaE2ee(conversationId, key);
      }
      const room = new Room(roomOptions(e2ee));
      wireRoom(room, events, audio);
      return { room, e2ee: e2ee !== undefined };
    },
    connect: (room, url, token) => room.connect(url, token),
    roomSession: (room) => room.getSid().catch(() => ""),
    enableE2ee: (room) => room.setE2EEEnabled(true),
    async startMic(room, previous, muted) {
      const old = room.localParticipant.getTrackPublication(Track.Source.Microphone)?.track;
      const mixer = await startMicPipeline(room, previous as CallMixer | null, deps.soundboardLevels, muted);
      // The rebuilt pipeline replaces the old output, which ended with its mixer.
      if (old && old.mediaStreamTrack !== mixer.outputTrack) {
        await room.localParticipant.unpublishTrack(old, false).catch(() => undefined);
      }
      return mixer;
    },
    startCamera: (room) => cameraOn(room, true),
    setCamera: cameraOn,
    cameraEnabled: (room) => room.localParticipant.isCameraEnabled,
    startScreenShare: (room, options) => share.start(shareRoom(room), options),
    stopScreenShare: (room) => share.stop(room ? shareRoom(room) : null),
    disconnect: (room) => room.disconnect(),
    broadcastPresence,
    enterPresence: (conversationId, userId) => enterCallPresence(deps.client, conversationId, userId),
    refreshRemoteGains: refreshPipelineGains,
    async switchMicrophone(mixer: EngineMixer | null, deviceId) {
      updateAudioSettings({ inputDeviceId: deviceId });
      if (!mixer) return;
      const track = await openMicrophone(deviceId, "no audio track for device");
      (mixer as CallMixer).replaceMicTrack(track);
    },
    async switchOutput(room, deviceId) {
      updateAudioSettings({ outputDeviceId: deviceId });
      const target = deviceId ?? "";
      await setPipelinesSinkId(target);
      for (const el of document.querySelectorAll<HTMLMediaElement>("[data-livekit-track]")) {
        const sink = el as HTMLMediaElement & { setSinkId?: (id: string) => Promise<void> };
        if (sink.setSinkId)
          await sink
            .setSinkId(target)
            .catch((err: unknown) => console.warn("setSinkId on audio element failed", err));
      }
      if (room) {
        await room
          .switchActiveDevice("audiooutput", target || "default")
          .catch((err: unknown) => console.warn("switchActiveDevice(audiooutput) failed", err));
      }
    },
    stopNativeCapture: () => share.stopNative(),
  };
}
