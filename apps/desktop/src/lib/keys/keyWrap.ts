import { encryptAeadMarked, getCryptoBackend, zeroBytes } from "../crypto/backend";
import { utf8Encode } from "../crypto/encoding";

// A conversation key wrapped for one recipient device. The bound form seals the key with
// XChaCha20-Poly1305 under a key both devices derive from their X25519 keys, with the
// conversation, the key version and both device ids as additional data, so a wrap moved to
// another conversation, version, recipient or sender no longer opens. It starts with the mark
// "QVK2" (52 bytes in all). Wraps from before are plain crypto_box (48 bytes) and still open.

export const wrapMark = Uint8Array.from([0x51, 0x56, 0x4b, 0x32]);
export const boundWrapLength = wrapMark.length + 32 + 16;
export const legacyWrapLength = 32 + 16;

/** Where a wrap belongs; every field goes into its additional data. */
export interface WrapBinding {
  conversationId: string;
  keyVersion: number;
  recipientDeviceId: string;
  senderDeviceId: string;
}

export function wrapBinding(b: WrapBinding): Uint8Array {
  return utf8Encode(
    `quorvin/conversation-key/v2\n${b.conversationId}\n${b.keyVersion}\n${b.recipientDeviceId}\n${b.senderDeviceId}`,
  );
}

const wrapKeyContext = utf8Encode("quorvin/conversation-key-wrap/v2");

/** The AEAD key of a device pair, kept apart from crypto_box's own use of the shared key. */
function pairKey(publicKey: Uint8Array, privateKey: Uint8Array): Uint8Array {
  const b = getCryptoBackend();
  const shared = b.boxSharedKey(publicKey, privateKey);
  try {
    return b.genericHash(32, wrapKeyContext, shared);
  } finally {
    zeroBytes(shared);
  }
}

export function startsWithMark(bytes: Uint8Array, mark: Uint8Array): boolean {
  return bytes.length >= mark.length && mark.every((m, i) => bytes[i] === m);
}

/** Wraps a key for a recipient in the bound form; a fresh nonce every time. */
export function wrapConvKey(
  key: Uint8Array,
  binding: WrapBinding,
  recipientPublicKey: Uint8Array,
  senderPrivateKey: Uint8Array,
): { encryptedKey: Uint8Array; nonce: Uint8Array } {
  const aeadKey = pairKey(recipientPublicKey, senderPrivateKey);
  try {
    const { ciphertext, nonce } = encryptAeadMarked(wrapMark, key, wrapBinding(binding), aeadKey);
    return { encryptedKey: ciphertext, nonce };
  } finally {
    zeroBytes(aeadKey);
  }
}

/**
 * The key inside a wrap addressed to this device, or null when it does not open: a changed
 * binding, a wrong key pair, or bytes that are no wrap at all.
 */
export function unwrapConvKey(
  encryptedKey: Uint8Array,
  nonce: Uint8Array,
  binding: WrapBinding,
  senderPublicKey: Uint8Array,
  recipientPrivateKey: Uint8Array,
): Uint8Array | null {
  const b = getCryptoBackend();
  try {
    if (encryptedKey.length === boundWrapLength && startsWithMark(encryptedKey, wrapMark)) {
      const aeadKey = pairKey(senderPublicKey, recipientPrivateKey);
      try {
        return b.aeadDecrypt(encryptedKey.subarray(wrapMark.length), wrapBinding(binding), nonce, aeadKey);
      } finally {
        zeroBytes(aeadKey);
      }
    }
    if (encryptedKey.length === legacyWrapLength) {
      return b.boxOpen(encryptedKey, nonce, senderPublicKey, recipientPrivateKey);
    }
    return null;
  } catch {
    return null;
  }
}
