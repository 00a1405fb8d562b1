import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createCoalescedRunner, listenForCatchUp } from "../lib/conversations/conversationsUnread";
import { countFriendships, listFriendships, type Friendship } from "../lib/people/friendships";
import { loadOnEveryJoin } from "../lib/realtime/loadOnJoin";
import { openNamedChannel } from "../lib/realtime/namedChannels";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { useAuth } from "./AuthProvider";
import { createProviderContext } from "./providerContext";

export interface FriendshipsContextValue {
  friendships: readonly Friendship[];
  loading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  acceptedCount: number;
  outgoingCount: number;
  incomingCount: number;
}

const [FriendshipsContext, useFriendshipsContext] = createProviderContext<FriendshipsContextValue>(
  "useFriendshipsContext",
  "FriendshipsProvider",
);
export { FriendshipsContext, useFriendshipsContext };

export const friendshipsCatchUpIntervalMs = 30_000;
const loadFailedText = "failed to load friendships";

/** The user's friends and requests for the whole page, kept fresh from one realtime channel. */
export function FriendshipsProvider({ children }: { children: ReactNode }) {
  const { session } = useAuth();
  const userId = session?.user.id ?? null;
  const [friendships, setFriendships] = useState<Friendship[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const reloadRef = useRef<() => Promise<void>>(async () => {});

  useEffect(() => {
    if (!userId) return;
    let alive = true;
    const reload = createCoalescedRunner(async () => {
      try {
        const list = await listFriendships(supabaseClient);
        if (!alive) return;
        setFriendships(list);
        setError(null);
      } catch (err) {
        if (!alive) return;
        const message = err instanceof Error ? err.message : (err as { message?: unknown } | null)?.message;
        setError(typeof message === "string" && message ? message : loadFailedText);
      } finally {
        if (alive) setLoading(false);
      }
    });
    reloadRef.current = reload;
    void reload();

    const channel = openNamedChannel(supabaseClient, `friendships:${userId}`, (ch) =>
      ch
        .on("postgres_changes", { event: "*", schema: "public", table: "friendships" }, () => void reload())
        .subscribe(loadOnEveryJoin(reload)),
    );
    const stopCatchUp = listenForCatchUp(
      { subscribe: () => channel.current?.subscribe() },
      reload,
      friendshipsCatchUpIntervalMs,
    );
    return () => {
      alive = false;
      reloadRef.current = async () => {};
      stopCatchUp();
      channel.close();
    };
  }, [userId]);

  // A signed-out page holds nobody's friends; the next user starts from a fresh load.
  useEffect(() => {
    if (userId) return;
    setFriendships([]);
    setError(null);
    setLoading(true);
  }, [userId]);

  const refresh = useCallback(() => reloadRef.current(), []);
  const value = useMemo<FriendshipsContextValue>(
    () => ({ friendships, loading, error, refresh, ...countFriendships(friendships) }),
    [friendships, loading, error, refresh],
  );
  return <FriendshipsContext.Provider value={value}>{children}</FriendshipsContext.Provider>;
}
