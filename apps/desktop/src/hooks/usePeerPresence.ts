import { useEffect, useState } from "react";
import {
  applyPeerUpdate,
  effectivePresence,
  peerPollIntervalMs,
  peerPresenceChannelName,
  type PeerStored,
} from "../lib/people/presence";
import { isPresenceState, type PresenceState } from "../lib/account/profiles";
import { openNamedChannel } from "../lib/realtime/namedChannels";
import { supabaseClient } from "../lib/backend/supabaseClient";

export interface PeerPresence {
  state: PresenceState;
  statusMessage: string | null;
}

let channelCounter = 0;

/** Another user's presence: their stored choice, trusted only while a device heartbeat is fresh. */
export function usePeerPresence(userId: string | null | undefined): PeerPresence | null {
  const [stored, setStored] = useState<PeerStored | null>(null);
  const [heartbeat, setHeartbeat] = useState<{ lastSeenAt: string | null; pollTime: number }>(() => ({
    lastSeenAt: null,
    pollTime: Date.now(),
  }));

  useEffect(() => {
    if (!userId) {
      setStored(null);
      return;
    }
    let watching = true;
    void supabaseClient
      .from("profiles")
      .select("presence_state, status_message")
      .eq("user_id", userId)
      .maybeSingle<{ presence_state: string | null; status_message: string | null }>()
      .then(({ data }) => {
        if (!watching || !data) return;
        setStored({
          state: isPresenceState(data.presence_state) ? data.presence_state : "offline",
          statusMessage: data.status_message ?? null,
        });
      });

    const poll = () => {
      void supabaseClient
        .from("devices")
        .select("last_seen_at")
        .eq("user_id", userId)
        .order("last_seen_at", { ascending: false })
        .limit(1)
        .then(({ data, error }) => {
          if (!watching) return;
          if (error) {
            console.warn("peer latest device lookup failed", error);
            return;
          }
          const row = (data as { last_seen_at: string | null }[] | null)?.[0];
          setHeartbeat({ lastSeenAt: row?.last_seen_at ?? null, pollTime: Date.now() });
        });
    };
    poll();
    const timer = window.setInterval(poll, peerPollIntervalMs);

    channelCounter += 1;
    const channel = openNamedChannel(supabaseClient, peerPresenceChannelName(userId, channelCounter), (ch) =>
      ch
        .on(
          "postgres_changes",
          { event: "UPDATE", schema: "public", table: "profiles", filter: `user_id=eq.${userId}` },
          (payload) => {
            if (watching) setStored((prev) => applyPeerUpdate(prev, payload.new as Record<string, unknown>));
          },
        )
        .subscribe(),
    );

    return () => {
      watching = false;
      window.clearInterval(timer);
      channel.close();
    };
  }, [userId]);

  if (!userId || !stored) return null;
  return {
    state: effectivePresence(stored.state, heartbeat.lastSeenAt, heartbeat.pollTime),
    statusMessage: stored.statusMessage,
  };
}
