import { getCryptoBackend } from "../crypto/backend";
import { sodiumModuleUrl } from "../crypto/sodium";
import { createWorkerRpc } from "../system/workerRpc";

// Secret boxes of whole files (up to 10 MiB) in a worker, or on the page where workers are missing.

export interface SealRequest {
  op: "seal" | "open";
  bytes: Uint8Array;
  key: Uint8Array;
  nonce: Uint8Array;
  sodiumUrl: string;
}

const inline = async (r: SealRequest): Promise<Uint8Array> => {
  const backend = getCryptoBackend();
  return r.op === "seal"
    ? backend.secretbox(r.bytes, r.nonce, r.key)
    : backend.secretboxOpen(r.bytes, r.nonce, r.key);
};

const run = createWorkerRpc<SealRequest, Uint8Array>({
  name: "attachment crypto",
  spawn: () =>
    typeof Worker === "function"
      ? new Worker(new URL("../../workers/attachmentCryptoWorker.ts", import.meta.url), { type: "module" })
      : null,
  inline,
});

/** crypto_secretbox_easy of the whole file: the result is 16 bytes longer. */
export const sealFile = (bytes: Uint8Array, key: Uint8Array, nonce: Uint8Array) =>
  run({ op: "seal", bytes, key, nonce, sodiumUrl: sodiumModuleUrl });

/** Opens a sealed file; throws when the key, the nonce or the bytes are wrong. */
export const openFile = (bytes: Uint8Array, key: Uint8Array, nonce: Uint8Array) =>
  run({ op: "open", bytes, key, nonce, sodiumUrl: sodiumModuleUrl });
