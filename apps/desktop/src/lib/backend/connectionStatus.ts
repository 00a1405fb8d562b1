import type { SupabaseClient } from "@supabase/supabase-js";

// Whether the backend can be reached, as the page's live connection to it tells: lost once the
// realtime socket has been down for a few seconds (the browser's own offline state counts at once),
// back as soon as it is open again. One watcher for the page, started while anyone listens.

export interface BackendConnection {
  connected: boolean;
  /** When it last came back after being lost (epoch ms), else null. */
  restoredAt: number | null;
}

/** A socket down this long counts as lost: reconnects and page loads take less. */
export const connectionLostAfterMs = 4_000;
export const connectionPollMs = 1_000;

type SocketLike = Pick<SupabaseClient["realtime"], "isConnected">;

export interface ConnectionWatcher {
  subscribe(listener: () => void): () => void;
  current(): BackendConnection;
}

export function createConnectionWatcher(
  socket: () => SocketLike,
  clock: () => number = Date.now,
): ConnectionWatcher {
  let state: BackendConnection = { connected: true, restoredAt: null };
  let downSince: number | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  const listeners = new Set<() => void>();

  const set = (next: BackendConnection) => {
    if (next.connected === state.connected && next.restoredAt === state.restoredAt) return;
    state = next;
    for (const listener of [...listeners]) listener();
  };

  const check = () => {
    const now = clock();
    const offline = typeof navigator !== "undefined" && navigator.onLine === false;
    let open: boolean;
    try {
      open = !offline && socket().isConnected();
    } catch {
      open = false;
    }
    if (open) {
      downSince = null;
      if (!state.connected) set({ connected: true, restoredAt: now });
      return;
    }
    downSince ??= now;
    if (state.connected && (offline || now - downSince >= connectionLostAfterMs)) {
      set({ connected: false, restoredAt: state.restoredAt });
    }
  };

  return {
    subscribe(listener) {
      listeners.add(listener);
      if (!timer) {
        downSince = null;
        timer = setInterval(check, connectionPollMs);
        window.addEventListener("online", check);
        window.addEventListener("offline", check);
      }
      return () => {
        listeners.delete(listener);
        if (listeners.size > 0 || !timer) return;
        clearInterval(timer);
        timer = null;
        window.removeEventListener("online", check);
        window.removeEventListener("offline", check);
        state = { connected: true, restoredAt: null };
      };
    },
    current: () => state,
  };
}
