import { backendConfig } from "./config";

// Read without the backend library, so that the first paint can guess whether a session exists,
// and a page without one can leave the library unloaded until something needs it.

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

let announceClient: (() => void) | null = null;
const clientMade = new Promise<void>((resolve) => {
  announceClient = resolve;
});

/** Called by the backend client's module as it makes the client. */
export function noteBackendClientMade(): void {
  announceClient?.();
}

/**
 * Resolves once the page needs the backend library and what goes with a session: at once when a
 * session is stored, else when one is stored later (another tab signed in) or when the client was
 * made for a call (the sign-in page sending a code, the sign-in link's page).
 */
export function backendWanted(): Promise<void> {
  if (hasStoredSession()) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      window.removeEventListener("storage", onStorage);
      resolve();
    };
    const onStorage = (event: StorageEvent) => {
      if (event.key === sessionStorageKey && event.newValue !== null) done();
    };
    window.addEventListener("storage", onStorage);
    void clientMade.then(done);
  });
}
