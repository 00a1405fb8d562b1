// A page that stays open while its front end is rebuilt asks later for chunks that are gone. The
// first such failure reloads the page, which then asks for the new build's chunks; should one
// still fail soon after that reload, the page says so instead of reloading again and again.

const reloadedAtKey = "quorvin.stale_chunk_reload_at";
/** A failure this soon after such a reload does not reload again. */
export const staleReloadGuardMs = 60_000;

type Listener = () => void;
const listeners = new Set<Listener>();
let stale = false;

/** Whether a chunk failed to load after the page already reloaded for one. */
export function staleChunksDetected(): boolean {
  return stale;
}

export function onStaleChunks(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** What to do about a chunk that did not load: reload once, or tell the page (then false). */
export function handleMissingChunk(
  storage: Pick<Storage, "getItem" | "setItem">,
  reload: () => void,
  now: number = Date.now(),
): boolean {
  let last = Number.NaN;
  try {
    last = Number(storage.getItem(reloadedAtKey));
  } catch {
    // Without storage a reload could repeat; say so instead.
  }
  if (!Number.isFinite(last) || now - last >= staleReloadGuardMs) {
    try {
      storage.setItem(reloadedAtKey, String(now));
      reload();
      return true;
    } catch {
      // Fall through: no record means no safe reload.
    }
  }
  if (!stale) {
    stale = true;
    for (const listener of [...listeners]) listener();
  }
  return false;
}

/** Listens for the build's failed chunk loads (the bundler's "vite:preloadError" event). */
export function installStaleChunkReload(): void {
  window.addEventListener("vite:preloadError", (event) => {
    console.warn("a chunk of the page did not load", (event as Event & { payload?: unknown }).payload);
    // The failing import still fails: its caller must not go on with a module that is not there.
    handleMissingChunk(window.sessionStorage, () => window.location.reload());
  });
}
