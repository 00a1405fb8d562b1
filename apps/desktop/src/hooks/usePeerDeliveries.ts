import { usePeerReceipts, type PeerReceiptKind } from "./usePeerReads";

const peerDeliveriesKind: PeerReceiptKind = {
  table: "message_deliveries",
  channelPrefix: "deliveries:",
  failure: "listPeerDeliveriesForMessages failed",
};

/** Which of the user's own messages reached the other member of a direct conversation. */
export function usePeerDeliveries(myMessageIds: readonly string[], peerId: string | null | undefined) {
  const { set, refresh } = usePeerReceipts(peerDeliveriesKind, myMessageIds, peerId);
  return { peerDeliveredSet: set, refresh };
}
