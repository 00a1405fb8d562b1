import type { Sodium } from "../crypto/sodium";
import type { DecryptItem, DecryptResult } from "./messageCrypto";

// Secret-box opens shared by the decrypt worker and the page's inline fallback, so both answer
// alike; and the packed form in which a batch travels to the worker. Kept free of other imports:
// the worker's bundle carries this file alone.

// Invalid sequences become U+FFFD; decoding never fails.
const decoder = new TextDecoder("utf-8", { fatal: false });

function openOne(sodium: Sodium, ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array): string | null {
  try {
    return decoder.decode(sodium.crypto_secretbox_open_easy(ciphertext, nonce, key));
  } catch {
    return null;
  }
}

export function openBatch(sodium: Sodium, items: readonly DecryptItem[]): DecryptResult[] {
  return items.map((item) => ({
    id: item.id,
    plaintext: openOne(sodium, item.ciphertext, item.nonce, item.key),
  }));
}

/**
 * A batch as a few flat buffers: copying thousands of small byte arrays into a worker costs far
 * more than opening them, so they travel back to back and keys travel once each.
 */
export interface PackedBatch {
  count: number;
  /** Every ciphertext back to back; item i ends at ends[i]. */
  data: Uint8Array;
  ends: Uint32Array;
  /** 24 bytes per item. */
  nonces: Uint8Array;
  /** The distinct keys, 32 bytes each; item i uses key keyOf[i]. */
  keys: Uint8Array;
  keyOf: Uint32Array;
}

const nonceBytes = 24;
const keyBytes = 32;

export function packBatch(items: readonly DecryptItem[]): PackedBatch {
  const ends = new Uint32Array(items.length);
  let total = 0;
  items.forEach((item, i) => {
    total += item.ciphertext.length;
    ends[i] = total;
  });
  const data = new Uint8Array(total);
  const nonces = new Uint8Array(items.length * nonceBytes);
  const keyOf = new Uint32Array(items.length);
  // Messages of one conversation and version share one key object.
  const keyIndex = new Map<Uint8Array, number>();
  const distinct: Uint8Array[] = [];
  items.forEach((item, i) => {
    data.set(item.ciphertext, (ends[i] ?? 0) - item.ciphertext.length);
    nonces.set(item.nonce.subarray(0, nonceBytes), i * nonceBytes);
    let k = keyIndex.get(item.key);
    if (k === undefined) {
      k = distinct.length;
      distinct.push(item.key);
      keyIndex.set(item.key, k);
    }
    keyOf[i] = k;
  });
  const keys = new Uint8Array(distinct.length * keyBytes);
  distinct.forEach((key, k) => keys.set(key.subarray(0, keyBytes), k * keyBytes));
  return { count: items.length, data, ends, nonces, keys, keyOf };
}

/** The plaintexts of a packed batch, in item order; null where a box does not open. */
export function openPacked(sodium: Sodium, batch: PackedBatch): (string | null)[] {
  const out: (string | null)[] = new Array<string | null>(batch.count);
  let start = 0;
  for (let i = 0; i < batch.count; i++) {
    const end = batch.ends[i] ?? start;
    const k = batch.keyOf[i] ?? 0;
    out[i] = openOne(
      sodium,
      batch.data.subarray(start, end),
      batch.nonces.subarray(i * nonceBytes, (i + 1) * nonceBytes),
      batch.keys.subarray(k * keyBytes, (k + 1) * keyBytes),
    );
    start = end;
  }
  return out;
}
