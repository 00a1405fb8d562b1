import { pwhashWith, type PwhashRequest } from "./pwhashPage";
import { importPageSodium } from "./workerSodium";

// One password hash off the page's thread, with the page's own libsodium chunk.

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
  importPageSodium(sodiumUrl)
    .then((s) => {
      const key = pwhashWith(s, request);
      scope.postMessage({ key }, [key.buffer]);
    })
    .catch((err: unknown) => scope.postMessage({ error: err instanceof Error ? err.message : String(err) }));
};
