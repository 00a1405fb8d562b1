import type { Sodium } from "../crypto/sodium";
import type { DecryptItem, DecryptResult } from "./messageCrypto";

// One secret-box open per item, shared by the decrypt worker and the page's inline fallback so
// both answer alike. Kept free of other imports: the worker's bundle carries this file alone.

// Invalid sequences become U+FFFD; decoding never fails.
const decoder = new TextDecoder("utf-8", { fatal: false });

export function openBatch(sodium: Sodium, items: readonly DecryptItem[]): DecryptResult[] {
  return items.map((item) => {
    let plaintext: string | null;
    try {
      plaintext = decoder.decode(sodium.crypto_secretbox_open_easy(item.ciphertext, item.nonce, item.key));
    } catch {
      plaintext = null;
    }
    return { id: item.id, plaintext };
  });
}
