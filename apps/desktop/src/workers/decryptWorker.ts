import type { Sodium } from "../lib/crypto/sodium";
import type { DecryptWorkerMessage, DecryptResponse } from "../lib/messages/decryptWorkerClient";
import { importPageSodium } from "../lib/crypto/workerSodium";
import { openPacked } from "../lib/messages/openBatch";

// The decrypt worker: opens batches of secret boxes off the page's thread. The page names its
// own libsodium chunk in the first message.

interface WorkerScope {
  onmessage: ((event: MessageEvent<DecryptWorkerMessage>) => void) | null;
  postMessage(message: DecryptResponse): void;
}

const scope = self as unknown as WorkerScope;
let sodium: Promise<Sodium> | null = null;

// Thrown outside any promise, so the page hears of it as the worker's error event.
function crash(error: unknown): void {
  setTimeout(() => {
    throw error instanceof Error ? error : new Error(String(error));
  });
}

scope.onmessage = (event) => {
  const data = event.data;
  if ("sodiumUrl" in data) {
    sodium ??= importPageSodium(data.sodiumUrl);
    sodium.catch(crash);
    return;
  }
  if (!sodium) {
    crash(new Error("decrypt worker got a batch before libsodium"));
    return;
  }
  sodium.then((s) => scope.postMessage({ id: data.id, plaintexts: openPacked(s, data.batch) })).catch(crash);
};
