import { useCallback, useEffect, useRef, useState } from "react";
import { listPeerReceipts } from "../lib/messages/receipts";
import { loadOnEveryJoin } from "../lib/realtime/loadOnJoin";
import { openNamedChannel } from "../lib/realtime/namedChannels";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { useLatestCallback } from "./useLatestCallback";

// Which of the user's own messages the other member of a direct conversation has read (or, with
// the deliveries table, received). Reloaded when the ids or the peer change and on every new mark
// of the peer's.

export interface PeerReceiptKind {
  table: "message_reads" | "message_deliveries";
  channelPrefix: string;
  failure: string;
}

export const peerReadsKind: PeerReceiptKind = {
  table: "message_reads",
  channelPrefix: "reads:",
  failure: "listPeerReadsForMessages failed",
};

export function usePeerReceipts(
  kind: PeerReceiptKind,
  myMessageIds: readonly string[],
  peerId: string | null | undefined,
): { set: ReadonlySet<string>; refresh: () => Promise<void> } {
  const [set, setSet] = useState<ReadonlySet<string>>(() => new Set());
  const key = myMessageIds.join(",");
  const generation = useRef(0);

  const refresh = useCallback(async () => {
    const ids = key === "" ? [] : key.split(",");
    const mine = ++generation.current;
    if (!peerId || ids.length === 0) {
      setSet(new Set());
      return;
    }
    try {
      const found = await listPeerReceipts(supabaseClient, kind.table, ids, peerId);
      if (mine === generation.current) setSet(found);
    } catch (err) {
      console.warn(kind.failure, err);
    }
  }, [kind, peerId, key]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // The channel stays joined as the list grows (a message sent): a mark that comes reloads the
  // list as it is then.
  const reload = useLatestCallback(refresh);
  useEffect(() => {
    if (!peerId) return;
    const channel = openNamedChannel(supabaseClient, `${kind.channelPrefix}${peerId}`, (ch) =>
      ch
        .on(
          "postgres_changes",
          { event: "INSERT", schema: "public", table: kind.table, filter: `user_id=eq.${peerId}` },
          () => void reload(),
        )
        .subscribe(loadOnEveryJoin(reload)),
    );
    return () => channel.close();
  }, [kind, peerId, reload]);

  return { set, refresh };
}

export function usePeerReads(myMessageIds: readonly string[], peerId: string | null | undefined) {
  const { set, refresh } = usePeerReceipts(peerReadsKind, myMessageIds, peerId);
  return { peerReadSet: set, refresh };
}
