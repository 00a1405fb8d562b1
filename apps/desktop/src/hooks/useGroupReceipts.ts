import { useCallback, useEffect, useRef, useState } from "react";
import { listGroupReceipts } from "../lib/messages/receipts";
import { loadOnEveryJoin } from "../lib/realtime/loadOnJoin";
import { openNamedChannel } from "../lib/realtime/namedChannels";
import { supabaseClient } from "../lib/backend/supabaseClient";

// Who among the other members received and read each of the user's own messages in a group. The
// two channels carry no filter: the row policies decide which marks arrive.

type ByMessage = ReadonlyMap<string, ReadonlySet<string>>;
const empty: ByMessage = new Map();

export function useGroupReceipts(
  myMessageIds: readonly string[],
  userId: string | null | undefined,
  enabled: boolean,
): { deliveredByMessage: ByMessage; readByMessage: ByMessage; refresh: () => Promise<void> } {
  const [maps, setMaps] = useState<{ delivered: ByMessage; read: ByMessage }>({
    delivered: empty,
    read: empty,
  });
  const key = myMessageIds.join(",");
  const generation = useRef(0);

  const refresh = useCallback(async () => {
    const ids = key === "" ? [] : key.split(",");
    const mine = ++generation.current;
    if (!enabled || !userId || ids.length === 0) {
      setMaps({ delivered: empty, read: empty });
      return;
    }
    try {
      const [delivered, read] = await Promise.all([
        listGroupReceipts(supabaseClient, "message_deliveries", ids, userId),
        listGroupReceipts(supabaseClient, "message_reads", ids, userId),
      ]);
      if (mine === generation.current) setMaps({ delivered, read });
    } catch (err) {
      console.warn("useGroupReceipts refresh failed", err);
    }
  }, [enabled, userId, key]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useEffect(() => {
    if (!enabled || !userId) return;
    const reload = () => void refresh();
    const reads = openNamedChannel(supabaseClient, `group-reads:${userId}`, (ch) =>
      ch
        .on("postgres_changes", { event: "INSERT", schema: "public", table: "message_reads" }, reload)
        .subscribe(loadOnEveryJoin(reload)),
    );
    const deliveries = openNamedChannel(supabaseClient, `group-deliv:${userId}`, (ch) =>
      ch
        .on("postgres_changes", { event: "INSERT", schema: "public", table: "message_deliveries" }, reload)
        .subscribe(loadOnEveryJoin(reload)),
    );
    return () => {
      reads.close();
      deliveries.close();
    };
  }, [enabled, userId, refresh]);

  return { deliveredByMessage: maps.delivered, readByMessage: maps.read, refresh };
}
