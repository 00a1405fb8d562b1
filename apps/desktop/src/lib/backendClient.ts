import type { SupabaseClient } from "@supabase/supabase-js";
import { backendConfig } from "./config";

// The backend library is a large chunk that the sign-in page does not need to paint: it loads on
// the first call here, and every caller shares that one load.

/** Where the backend client keeps the session: the library's own default name for this address. */
export const sessionStorageKey = `sb-${new URL(backendConfig.supabaseUrl).hostname.split(".")[0]}-auth-token`;

/** Whether a session is stored, read without the backend library; a guess the client confirms. */
export function hasStoredSession(): boolean {
  try {
    return window.localStorage.getItem(sessionStorageKey) !== null;
  } catch {
    return false;
  }
}

let loading: Promise<SupabaseClient> | null = null;

export function loadBackendClient(): Promise<SupabaseClient> {
  loading ??= import("./supabaseClient").then(
    (mod) => mod.supabaseClient,
    (err: unknown) => {
      loading = null; // a chunk that failed to load is tried again at the next call
      throw err;
    },
  );
  return loading;
}
