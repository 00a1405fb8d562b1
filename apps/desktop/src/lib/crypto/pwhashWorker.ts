import { pwhashWith, type PwhashRequest } from "./pwhashPage";
import type { readySodium } from "./sodium";

// One password hash off the page's thread. The page hands over the URL of its own libsodium
// chunk, so this worker adds no second copy of the library.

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
  (import(/* @vite-ignore */ sodiumUrl) as Promise<{ readySodium: typeof readySodium }>)
    .then(({ readySodium: ready }) => ready())
    .then((s) => {
      const key = pwhashWith(s, request);
      scope.postMessage({ key }, [key.buffer]);
    })
    .catch((err: unknown) => scope.postMessage({ error: err instanceof Error ? err.message : String(err) }));
};
