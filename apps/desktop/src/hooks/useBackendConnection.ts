import { useSyncExternalStore } from "react";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { createConnectionWatcher, type BackendConnection } from "../lib/backend/connectionStatus";

const pageConnection = createConnectionWatcher(() => supabaseClient.realtime);

/** Whether the backend can be reached now, and when it last came back. */
export function useBackendConnection(): BackendConnection {
  return useSyncExternalStore(pageConnection.subscribe, pageConnection.current);
}
