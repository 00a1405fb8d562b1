import type { ParticipantEvent, RoomEvent, Track } from "livekit-client";

// The media library's event and source names as plain texts, so views and hooks that are part of
// the start bundle can name them without loading the library, which comes with the first call.

export const sources = {
  camera: "camera" as Track.Source.Camera,
  microphone: "microphone" as Track.Source.Microphone,
  screenShare: "screen_share" as Track.Source.ScreenShare,
  screenShareAudio: "screen_share_audio" as Track.Source.ScreenShareAudio,
};

export const roomEvents = {
  participantConnected: "participantConnected" as RoomEvent.ParticipantConnected,
  participantDisconnected: "participantDisconnected" as RoomEvent.ParticipantDisconnected,
};

export const participantTrackEvents = [
  "trackPublished" as ParticipantEvent.TrackPublished,
  "trackUnpublished" as ParticipantEvent.TrackUnpublished,
  "trackSubscribed" as ParticipantEvent.TrackSubscribed,
  "trackUnsubscribed" as ParticipantEvent.TrackUnsubscribed,
  "trackMuted" as ParticipantEvent.TrackMuted,
  "trackUnmuted" as ParticipantEvent.TrackUnmuted,
  "localTrackPublished" as ParticipantEvent.LocalTrackPublished,
  "localTrackUnpublished" as ParticipantEvent.LocalTrackUnpublished,
] as const;
