import type { SupabaseClient } from "@supabase/supabase-js";

// The backend library is a large chunk that the sign-in page does not need to paint: it loads on
// the first call here, and every caller shares that one load.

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
