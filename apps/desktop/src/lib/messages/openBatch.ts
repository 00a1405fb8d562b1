import type { Sodium } from "../crypto/sodium";

// How a message's ciphertext opens, shared by the decrypt worker, the page's inline fallback and
// the page's own reads, so all of them check alike; and the packed form in which a batch travels
// to the worker. Kept free of other imports: the worker's bundle carries this file alone.
//
// A message sealed now starts with the mark "QVM2" and is XChaCha20-Poly1305 under the
// conversation key, with the conversation, the sender, the sender's device and the key version
// as additional data: copied into another row (another sender, conversation or version) it no
// longer opens. Messages from before are a bare secret box and open as they are; the backend
// takes no new ones of that form.

// Invalid sequences become U+FFFD; decoding never fails.
const decoder = new TextDecoder("utf-8", { fatal: false });
const encoder = new TextEncoder();

export const messageMark = Uint8Array.from([0x51, 0x56, 0x4d, 0x32]);

/** One message of a batch to open. */
export interface DecryptItem {
  id: string;
  ciphertext: Uint8Array;
  nonce: Uint8Array;
  key: Uint8Array;
  /** The additional data of the row (messageBinding). */
  binding: Uint8Array;
}

export interface DecryptResult {
  id: string;
  plaintext: string | null;
}

/** What a message is bound to: the columns of its row. */
export interface MessageBindingFields {
  conversationId: string;
  senderId: string;
  senderDeviceId: string | null;
  keyVersion: number;
}

export function messageBinding(f: MessageBindingFields): Uint8Array {
  return encoder.encode(
    `quorvin/message/v2\n${f.conversationId}\n${f.senderId}\n${f.senderDeviceId ?? ""}\n${f.keyVersion}`,
  );
}

/** The two constructions a message may be sealed with; each throws when the box does not open. */
export interface MessageOpeners {
  aeadDecrypt(
    ciphertext: Uint8Array,
    additionalData: Uint8Array,
    nonce: Uint8Array,
    key: Uint8Array,
  ): Uint8Array;
  secretboxOpen(ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array): Uint8Array;
}

export const sodiumOpeners = (sodium: Sodium): MessageOpeners => ({
  aeadDecrypt: (c, ad, n, k) => sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(null, c, ad, n, k),
  secretboxOpen: (c, n, k) => sodium.crypto_secretbox_open_easy(c, n, k),
});

const hasMark = (bytes: Uint8Array) =>
  bytes.length > messageMark.length && messageMark.every((m, i) => bytes[i] === m);

/** The plaintext, or null when the box does not open under this key and binding. */
export function openMessage(
  openers: MessageOpeners,
  ciphertext: Uint8Array,
  nonce: Uint8Array,
  key: Uint8Array,
  binding: Uint8Array,
): string | null {
  try {
    const bytes = hasMark(ciphertext)
      ? openers.aeadDecrypt(ciphertext.subarray(messageMark.length), binding, nonce, key)
      : openers.secretboxOpen(ciphertext, nonce, key);
    return decoder.decode(bytes);
  } catch {
    return null;
  }
}

export function openBatch(sodium: Sodium, items: readonly DecryptItem[]): DecryptResult[] {
  const openers = sodiumOpeners(sodium);
  return items.map((item) => ({
    id: item.id,
    plaintext: openMessage(openers, item.ciphertext, item.nonce, item.key, item.binding),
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
  /** Every binding back to back; item i's ends at bindingEnds[i]. */
  bindings: Uint8Array;
  bindingEnds: Uint32Array;
}

const nonceBytes = 24;
const keyBytes = 32;

export function packBatch(items: readonly DecryptItem[]): PackedBatch {
  const ends = new Uint32Array(items.length);
  const bindingEnds = new Uint32Array(items.length);
  let total = 0;
  let bindingTotal = 0;
  items.forEach((item, i) => {
    total += item.ciphertext.length;
    ends[i] = total;
    bindingTotal += item.binding.length;
    bindingEnds[i] = bindingTotal;
  });
  const bindings = new Uint8Array(bindingTotal);
  const data = new Uint8Array(total);
  const nonces = new Uint8Array(items.length * nonceBytes);
  const keyOf = new Uint32Array(items.length);
  // Messages of one conversation and version share one key object.
  const keyIndex = new Map<Uint8Array, number>();
  const distinct: Uint8Array[] = [];
  items.forEach((item, i) => {
    data.set(item.ciphertext, (ends[i] ?? 0) - item.ciphertext.length);
    bindings.set(item.binding, (bindingEnds[i] ?? 0) - item.binding.length);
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
  return { count: items.length, data, ends, nonces, keys, keyOf, bindings, bindingEnds };
}

/** The plaintexts of a packed batch, in item order; null where a box does not open. */
export function openPacked(sodium: Sodium, batch: PackedBatch): (string | null)[] {
  const openers = sodiumOpeners(sodium);
  const out: (string | null)[] = new Array<string | null>(batch.count);
  let start = 0;
  let bindingStart = 0;
  for (let i = 0; i < batch.count; i++) {
    const end = batch.ends[i] ?? start;
    const bindingEnd = batch.bindingEnds[i] ?? bindingStart;
    const k = batch.keyOf[i] ?? 0;
    out[i] = openMessage(
      openers,
      batch.data.subarray(start, end),
      batch.nonces.subarray(i * nonceBytes, (i + 1) * nonceBytes),
      batch.keys.subarray(k * keyBytes, (k + 1) * keyBytes),
      batch.bindings.subarray(bindingStart, bindingEnd),
    );
    start = end;
    bindingStart = bindingEnd;
  }
  return out;
}
