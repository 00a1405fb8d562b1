import type { Participant } from "livekit-client";
import { sources } from "./libraryNames";

// One tile per person in the room (and one per screen share), in the conversation's member order.
// Room participants who are not members of the conversation get none.

export interface CallTileModel {
  kind: "user" | "screen";
  id: string;
  userId: string;
  displayName: string;
  avatarUrl: string | null;
  self: boolean;
  muted: boolean;
  deafened: boolean;
  video: boolean;
  videoTrack: MediaStreamTrack | null;
  sharing: boolean;
  remoteSharing: boolean;
}

export interface TileMember {
  userId: string;
  profile: { displayName: string; avatarUrl: string | null } | null;
}

/** The parts of a participant the tiles read. */
export type TileParticipant = Pick<
  Participant,
  "identity" | "isCameraEnabled" | "isMicrophoneEnabled" | "getTrackPublication"
>;

export interface BuildTilesInput {
  members: readonly TileMember[];
  myId: string | null;
  local: TileParticipant | null;
  remoteParticipants: readonly TileParticipant[];
  isMuted: boolean;
  isDeafened: boolean;
  remoteDeafen: Readonly<Record<string, boolean>>;
  remoteMute: Readonly<Record<string, boolean>>;
  isScreenSharing: boolean;
  isCameraEnabled: boolean;
  remoteSharerIds: ReadonlySet<string>;
}

const cameraTrack = (p: TileParticipant | null | undefined): MediaStreamTrack | null =>
  p?.getTrackPublication(sources.camera)?.track?.mediaStreamTrack ?? null;

function base(kind: "user" | "screen", member: TileMember | undefined, userId: string): CallTileModel {
  const name = member?.profile?.displayName || "?";
  return {
    kind,
    id: `${kind}:${userId}`,
    userId,
    displayName: kind === "screen" ? `${name} · Bildschirm` : name,
    avatarUrl: member?.profile?.avatarUrl ?? null,
    self: false,
    muted: false,
    deafened: false,
    video: false,
    videoTrack: null,
    sharing: false,
    remoteSharing: false,
  };
}

export function buildCallTiles(input: BuildTilesInput): CallTileModel[] {
  const tiles: CallTileModel[] = [];
  const byIdentity = new Map<string, TileParticipant>();
  for (const p of input.remoteParticipants) if (p.identity) byIdentity.set(p.identity, p);
  const memberOf = (id: string) => input.members.find((m) => m.userId === id);

  if (input.myId) {
    const mine = memberOf(input.myId);
    tiles.push({
      ...base("user", mine, input.myId),
      self: true,
      muted: input.isMuted || !(input.local?.isMicrophoneEnabled ?? false),
      deafened: input.isDeafened,
      video: input.isCameraEnabled,
      videoTrack: cameraTrack(input.local),
    });
    if (input.isScreenSharing) tiles.push({ ...base("screen", mine, input.myId), self: true, sharing: true });
  }
  for (const member of input.members) {
    if (member.userId === input.myId) continue;
    const p = byIdentity.get(member.userId);
    if (!p) continue;
    tiles.push({
      ...base("user", member, member.userId),
      muted: input.remoteMute[member.userId] ?? false,
      deafened: input.remoteDeafen[member.userId] ?? false,
      video: p.isCameraEnabled,
      videoTrack: cameraTrack(p),
    });
    if (input.remoteSharerIds.has(member.userId)) {
      tiles.push({ ...base("screen", member, member.userId), remoteSharing: true });
    }
  }
  return tiles;
}
