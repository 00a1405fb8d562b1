import { ParticipantEvent, RoomEvent, Track } from "livekit-client";
import { expect, it } from "vitest";
import { participantTrackEvents, roomEvents, sources } from "./libraryNames";

// The texts must stay the library's own names when the library is updated.
it("names the library's sources and events by their real values", () => {
  expect(sources).toEqual({
    camera: Track.Source.Camera,
    microphone: Track.Source.Microphone,
    screenShare: Track.Source.ScreenShare,
    screenShareAudio: Track.Source.ScreenShareAudio,
  });
  expect(roomEvents).toEqual({
    participantConnected: RoomEvent.ParticipantConnected,
    participantDisconnected: RoomEvent.ParticipantDisconnected,
  });
  expect(participantTrackEvents).toEqual([
    ParticipantEvent.TrackPublished,
    ParticipantEvent.TrackUnpublished,
    ParticipantEvent.TrackSubscribed,
    ParticipantEvent.TrackUnsubscribed,
    ParticipantEvent.TrackMuted,
    ParticipantEvent.TrackUnmuted,
    ParticipantEvent.LocalTrackPublished,
    ParticipantEvent.LocalTrackUnpublished,
  ]);
});
