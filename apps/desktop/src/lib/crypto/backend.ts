import type { Sodium } from "./sodium";

// The page's one record of libsodium operations, installed at boot before any screen that needs
// it renders, and the helpers every key, message and device module calls it through.

export interface KeyPair {
  publicKey: Uint8Array;
  privateKey: Uint8Array;
}

export interface CryptoBackend {
  readonly name: string;
  readonly nonceLength: number;
  readonly publicKeyLength: number;
  readonly privateKeyLength: number;
  readonly secretboxKeyLength: number;
  readonly secretboxNonceLength: number;
  readonly aeadNonceLength: number;
  randomBytes(n: number): Uint8Array;
  generateKeyPair(): KeyPair;
  /** crypto_box_easy: MAC first. */
  box(
    message: Uint8Array,
    nonce: Uint8Array,
    recipientPublicKey: Uint8Array,
    senderPrivateKey: Uint8Array,
  ): Uint8Array;
  /** Throws when the box does not open. */
  boxOpen(
    ciphertext: Uint8Array,
    nonce: Uint8Array,
    senderPublicKey: Uint8Array,
    recipientPrivateKey: Uint8Array,
  ): Uint8Array;
  secretbox(message: Uint8Array, nonce: Uint8Array, key: Uint8Array): Uint8Array;
  /** Throws when the box does not open. */
  secretboxOpen(ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array): Uint8Array;
  /** The public key that belongs to a private key (crypto_scalarmult_base). */
  publicKeyOf(privateKey: Uint8Array): Uint8Array;
  sha256(bytes: Uint8Array): Uint8Array;
  /** XChaCha20-Poly1305 (IETF): the tag last; the additional data is authenticated, not sent. */
  aeadEncrypt(
    message: Uint8Array,
    additionalData: Uint8Array,
    nonce: Uint8Array,
    key: Uint8Array,
  ): Uint8Array;
  /** Throws when the ciphertext or its additional data was changed. */
  aeadDecrypt(
    ciphertext: Uint8Array,
    additionalData: Uint8Array,
    nonce: Uint8Array,
    key: Uint8Array,
  ): Uint8Array;
  /** The X25519 shared key of crypto_box (the same from either side). */
  boxSharedKey(publicKey: Uint8Array, privateKey: Uint8Array): Uint8Array;
  /** BLAKE2b of outLength bytes, keyed when a key is given. */
  genericHash(outLength: number, message: Uint8Array, key?: Uint8Array): Uint8Array;
  /** Ed25519 from a 32-byte seed; the private key is 64 bytes. */
  signKeyPairFromSeed(seed: Uint8Array): KeyPair;
  signDetached(message: Uint8Array, privateKey: Uint8Array): Uint8Array;
  verifyDetached(signature: Uint8Array, message: Uint8Array, publicKey: Uint8Array): boolean;
}

export function createLibsodiumBackend(s: Sodium): CryptoBackend {
  return {
    name: "libsodium-wrappers",
    nonceLength: s.crypto_box_NONCEBYTES,
    publicKeyLength: s.crypto_box_PUBLICKEYBYTES,
    privateKeyLength: s.crypto_box_SECRETKEYBYTES,
    secretboxKeyLength: s.crypto_secretbox_KEYBYTES,
    secretboxNonceLength: s.crypto_secretbox_NONCEBYTES,
    aeadNonceLength: s.crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
    randomBytes: (n) => s.randombytes_buf(n),
    generateKeyPair: () => {
      const pair = s.crypto_box_keypair();
      return { publicKey: pair.publicKey, privateKey: pair.privateKey };
    },
    box: (message, nonce, pk, sk) => s.crypto_box_easy(message, nonce, pk, sk),
    boxOpen: (ciphertext, nonce, pk, sk) => s.crypto_box_open_easy(ciphertext, nonce, pk, sk),
    secretbox: (message, nonce, key) => s.crypto_secretbox_easy(message, nonce, key),
    secretboxOpen: (ciphertext, nonce, key) => s.crypto_secretbox_open_easy(ciphertext, nonce, key),
    publicKeyOf: (sk) => s.crypto_scalarmult_base(sk),
    sha256: (bytes) => s.crypto_hash_sha256(bytes),
    aeadEncrypt: (message, ad, nonce, key) =>
      s.crypto_aead_xchacha20poly1305_ietf_encrypt(message, ad, null, nonce, key),
    aeadDecrypt: (ciphertext, ad, nonce, key) =>
      s.crypto_aead_xchacha20poly1305_ietf_decrypt(null, ciphertext, ad, nonce, key),
    boxSharedKey: (pk, sk) => s.crypto_box_beforenm(pk, sk),
    genericHash: (outLength, message, key) => s.crypto_generichash(outLength, message, key ?? null),
    signKeyPairFromSeed: (seed) => {
      const pair = s.crypto_sign_seed_keypair(seed);
      return { publicKey: pair.publicKey, privateKey: pair.privateKey };
    },
    signDetached: (message, sk) => s.crypto_sign_detached(message, sk),
    verifyDetached: (signature, message, pk) => {
      try {
        return s.crypto_sign_verify_detached(signature, message, pk);
      } catch {
        // Malformed keys or signatures (wrong lengths) verify nothing.
        return false;
      }
    },
  };
}

let installed: CryptoBackend | null = null;
let announceReady: (() => void) | null = null;
const ready = new Promise<void>((resolve) => {
  announceReady = resolve;
});

/** Stores the backend for the page's lifetime; a later call replaces it. */
export function setCryptoBackend(backend: CryptoBackend): void {
  installed = backend;
  announceReady?.();
}

export function getCryptoBackend(): CryptoBackend {
  if (!installed) {
    throw new Error(
      "Crypto backend not configured. Call setCryptoBackend() at app boot before any crypto operation.",
    );
  }
  return installed;
}

/** Resolves once a backend is installed; work that starts before the first render waits on it. */
export function cryptoBackendReady(): Promise<void> {
  return ready;
}

export interface Sealed {
  ciphertext: Uint8Array;
  nonce: Uint8Array;
}

export function encryptBox(
  message: Uint8Array,
  recipientPublicKey: Uint8Array,
  senderPrivateKey: Uint8Array,
): Sealed {
  const b = getCryptoBackend();
  const nonce = b.randomBytes(b.nonceLength);
  return { ciphertext: b.box(message, nonce, recipientPublicKey, senderPrivateKey), nonce };
}

export function decryptBox(
  ciphertext: Uint8Array,
  nonce: Uint8Array,
  senderPublicKey: Uint8Array,
  recipientPrivateKey: Uint8Array,
): Uint8Array {
  return getCryptoBackend().boxOpen(ciphertext, nonce, senderPublicKey, recipientPrivateKey);
}

export function encryptSecretbox(message: Uint8Array, key: Uint8Array): Sealed {
  const b = getCryptoBackend();
  const nonce = b.randomBytes(b.secretboxNonceLength);
  return { ciphertext: b.secretbox(message, nonce, key), nonce };
}

export function decryptSecretbox(ciphertext: Uint8Array, nonce: Uint8Array, key: Uint8Array): Uint8Array {
  return getCryptoBackend().secretboxOpen(ciphertext, nonce, key);
}

/** XChaCha20-Poly1305 under a fresh nonce, the ciphertext behind the mark of its format. */
export function encryptAeadMarked(
  mark: Uint8Array,
  message: Uint8Array,
  additionalData: Uint8Array,
  key: Uint8Array,
): Sealed {
  const b = getCryptoBackend();
  const nonce = b.randomBytes(b.aeadNonceLength);
  const sealed = b.aeadEncrypt(message, additionalData, nonce, key);
  const ciphertext = new Uint8Array(mark.length + sealed.length);
  ciphertext.set(mark);
  ciphertext.set(sealed, mark.length);
  return { ciphertext, nonce };
}

/** A new conversation key. */
export function newSecretKey(): Uint8Array {
  const b = getCryptoBackend();
  return b.randomBytes(b.secretboxKeyLength);
}

export function generateDeviceKeyPair(): KeyPair {
  return getCryptoBackend().generateKeyPair();
}

export function randomBytes(n: number): Uint8Array {
  return getCryptoBackend().randomBytes(n);
}

export function sha256(bytes: Uint8Array): Uint8Array {
  return getCryptoBackend().sha256(bytes);
}

/** Overwrites every byte with 0; for buffers that held private or derived keys. */
export function zeroBytes(bytes: Uint8Array): void {
  bytes.fill(0);
}
