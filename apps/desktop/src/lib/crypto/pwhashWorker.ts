import { pwhashWith, type PwhashRequest } from "./pwhashPage";
import type { readySodium } from "./sodium";

// One password hash off the page's thread. The page hands over the URL of its own libsodium
// chunk, so this worker adds no second copy of the library; importing the chunk leaves its entry
// point under this global name (written here, not imported, for the same reason).
const sodiumGlobalName = "__quorvinReadySodium";

export interface PwhashJob {
  sodiumUrl: string;
  request: PwhashRequest;
}

export type PwhashAnswer = { key: Uint8Array } | { error: string };

interface WorkerScope {
  onmessage: ((event: MessageEvent<PwhashJob>) => void) | null;
  postMessage(message: PwhashAnswer, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = (event) => {
  const { sodiumUrl, request } = event.data;
  import(/* @vite-ignore */ sodiumUrl)
    .then(() => {
      const ready = (globalThis as Record<string, unknown>)[sodiumGlobalName] as
        typeof readySodium | undefined;
      if (typeof ready !== "function") throw new Error("the libsodium chunk did not load");
      return ready();
    })
    .then((s) => {
      const key = pwhashWith(s, request);
      scope.postMessage({ key }, [key.buffer]);
    })
    .catch((err: unknown) => scope.postMessage({ error: err instanceof Error ? err.message : String(err) }));
};
