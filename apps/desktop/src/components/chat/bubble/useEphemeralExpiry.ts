import { useEffect, useRef, useState } from "react";
import { remainingMs, type Ephemeral } from "../../../lib/messages/bubbleRules";

export interface EphemeralState {
  /** Milliseconds left; 0 once expired; null for an ordinary message. */
  remaining: number | null;
  expired: boolean;
}

/**
 * The countdown of a self-destructing message, refreshed every second, and the sender's deletion
 * at the moment of expiry (at once when it has already passed), tried again each second while the
 * bubble is shown until it succeeds. Timers end with the bubble.
 */
export function useEphemeralExpiry(
  ephemeral: Ephemeral | null,
  deleteOnExpiry: (() => Promise<void>) | null,
): EphemeralState {
  const expiresAt = ephemeral?.expiresAt ?? null;
  const [now, setNow] = useState(() => Date.now());
  const [expired, setExpired] = useState(() => expiresAt !== null && Date.now() >= expiresAt);
  const deleteRef = useRef(deleteOnExpiry);
  useEffect(() => {
    deleteRef.current = deleteOnExpiry;
  }, [deleteOnExpiry]);
  const deleted = useRef(false);
  const deleting = useRef(false);

  useEffect(() => {
    if (expiresAt === null) return;
    const tick = setInterval(() => setNow(Date.now()), 1000);
    const untilExpiry = expiresAt - Date.now();
    const expiry = untilExpiry > 0 ? setTimeout(() => setExpired(true), untilExpiry) : null;
    if (untilExpiry <= 0) setExpired(true);
    return () => {
      clearInterval(tick);
      if (expiry) clearTimeout(expiry);
    };
  }, [expiresAt]);

  // Runs at expiry and again on every tick after it, so a failed deletion is retried.
  useEffect(() => {
    const remove = deleteRef.current;
    if (!expired || !remove || deleted.current || deleting.current) return;
    deleting.current = true;
    remove()
      .then(() => {
        deleted.current = true;
      })
      .catch((err: unknown) => console.warn("ephemeral auto-delete failed", err))
      .finally(() => {
        deleting.current = false;
      });
  }, [expired, now, deleteOnExpiry]);

  if (expiresAt === null) return { remaining: null, expired: false };
  return { remaining: expired ? 0 : remainingMs({ expiresAt }, now), expired };
}
