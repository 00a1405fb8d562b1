// Data messages between participants: the server stamps the sender and honours destinations.
import { DataPacket } from "@livekit/protocol";

export interface DataSender {
  sid: string;
  identity: string;
  canPublishData: boolean;
}

export interface DataPeer {
  sid: string;
  identity: string;
}

export interface RelayedData {
  bytes: Uint8Array;
  /** sids of the participants to deliver to. */
  to: string[];
}

/**
 * The packet as the others get it, or undefined when it is dropped (unreadable, not allowed, or
 * of a kind only the server sends).
 */
export function relayData(
  bytes: Uint8Array,
  sender: DataSender,
  peers: readonly DataPeer[],
): RelayedData | undefined {
  if (!sender.canPublishData) return undefined;
  let packet: DataPacket;
  try {
    packet = DataPacket.fromBinary(bytes);
  } catch {
    return undefined;
  }
  if (packet.value.case === "speaker" || packet.value.case === undefined) return undefined;
  // Whatever the client wrote, the sender is who its token says.
  packet.participantIdentity = sender.identity;
  packet.participantSid = sender.sid;
  const identities = new Set(packet.destinationIdentities);
  const sids = new Set<string>();
  if (packet.value.case === "user") {
    const user = packet.value.value;
    user.participantIdentity = sender.identity;
    user.participantSid = sender.sid;
    for (const id of user.destinationIdentities) identities.add(id);
    for (const sid of user.destinationSids) sids.add(sid);
  }
  const everyone = identities.size === 0 && sids.size === 0;
  const to = peers
    .filter((p) => p.sid !== sender.sid && (everyone || identities.has(p.identity) || sids.has(p.sid)))
    .map((p) => p.sid);
  return { bytes: packet.toBinary(), to };
}
