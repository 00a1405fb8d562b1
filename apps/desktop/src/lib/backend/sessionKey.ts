import { backendConfig } from "./config";

// Read without the backend library, so that the first paint can guess whether a session exists.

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
