import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { createAuthLock } from "./authLock";
import { noteBackendClientMade, sessionStorageKey } from "./sessionKey";
import { backendConfig } from "./config";

/** The session store handed to the client: local storage behind asynchronous calls. */
export const localSessionStorage = {
  getItem: async (key: string): Promise<string | null> => window.localStorage.getItem(key),
  setItem: async (key: string, value: string): Promise<void> => {
    window.localStorage.setItem(key, value);
  },
  removeItem: async (key: string): Promise<void> => {
    window.localStorage.removeItem(key);
  },
};

export const authLock = createAuthLock();

/** The page's one backend client, created when this module loads and never replaced. */
export const supabaseClient: SupabaseClient = createClient(
  backendConfig.supabaseUrl,
  backendConfig.supabaseAnonKey,
  {
    auth: {
      storage: localSessionStorage,
      storageKey: sessionStorageKey,
      autoRefreshToken: true,
      persistSession: true,
      // The callback page takes tokens from the URL itself.
      detectSessionInUrl: false,
      lock: authLock,
    },
  },
);
noteBackendClientMade();
