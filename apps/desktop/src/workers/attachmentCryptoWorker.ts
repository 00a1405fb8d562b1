import { importPageSodium } from "../lib/crypto/workerSodium";
import type { Sodium } from "../lib/crypto/sodium";
import type { SealRequest } from "../lib/attachments/attachmentCrypto";
import { serveWorkerRpc } from "../lib/system/workerRpc";

// Seals and opens whole attachment files off the page's thread, with the page's own libsodium
// chunk (named in every request) instead of a second copy of the library.

let sodium: Promise<Sodium> | null = null;

serveWorkerRpc<SealRequest, Uint8Array>(
  async (request) => {
    sodium ??= importPageSodium(request.sodiumUrl);
    const s = await sodium;
    try {
      return request.op === "seal"
        ? s.crypto_secretbox_easy(request.bytes, request.nonce, request.key)
        : s.crypto_secretbox_open_easy(request.bytes, request.nonce, request.key);
    } finally {
      // This worker's copies of the key and nonce.
      request.key.fill(0);
      request.nonce.fill(0);
    }
  },
  (result) => [result.buffer as ArrayBuffer],
);
