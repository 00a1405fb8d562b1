import { decryptSecretbox, encryptSecretbox, getCryptoBackend, sha256, zeroBytes } from "../crypto/backend";
import { base64UrlToBytes, bytesToBase64Url, bytesToHex, utf8Decode, utf8Encode } from "../crypto/encoding";

// The vault file: "QUORVLT1", a 16-byte salt kept for the file's life, a 24-byte nonce new at
// every write, then the sealed entry text (JSON of base64url values, in the order added).

export const vaultMagic = "QUORVLT1";
const magicBytes = utf8Encode(vaultMagic);
export const saltLength = 16;
const headerLength = magicBytes.length + saltLength + 24;

export type VaultEntries = Map<string, Uint8Array>;

/** "quorvin-vault-" + 16 hex digits of SHA-256("quorvin-vault-name:" + userId) + ".bin". */
export function vaultFileName(userId: string): string {
  const digest = bytesToHex(sha256(utf8Encode(`quorvin-vault-name:${userId}`)));
  return `quorvin-vault-${digest.slice(0, 16)}.bin`;
}

export function vaultPath(folder: string, userId: string): string {
  const separator = folder.endsWith("/") || folder.endsWith("\\") ? "" : "/";
  return `${folder}${separator}${vaultFileName(userId)}`;
}

export function encodeEntries(entries: VaultEntries): Uint8Array {
  const record: Record<string, string> = {};
  for (const [name, value] of entries) record[name] = bytesToBase64Url(value);
  return utf8Encode(JSON.stringify(record));
}

/** A value that is not base64url is skipped; the others are kept. */
export function decodeEntries(text: Uint8Array): VaultEntries {
  const json = utf8Decode(text);
  const parsed: unknown = JSON.parse(json.length === 0 ? "{}" : json);
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
    throw new Error("vault entries are not an object");
  }
  const entries: VaultEntries = new Map();
  for (const [name, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value !== "string") continue;
    try {
      entries.set(name, base64UrlToBytes(value));
    } catch {
      // a damaged entry costs only itself
    }
  }
  return entries;
}

export function sealVault(key: Uint8Array, salt: Uint8Array, entries: VaultEntries): Uint8Array {
  const { ciphertext, nonce } = encryptSecretbox(encodeEntries(entries), key);
  const out = new Uint8Array(headerLength + ciphertext.length);
  out.set(magicBytes, 0);
  out.set(salt, magicBytes.length);
  out.set(nonce, magicBytes.length + saltLength);
  out.set(ciphertext, headerLength);
  return out;
}

export interface OpenedVault {
  salt: Uint8Array;
  key: Uint8Array;
  entries: VaultEntries;
}

/** Checks the header, derives the key from the file's salt and opens the entries. */
export async function openVaultBytes(
  bytes: Uint8Array,
  deriveKey: (salt: Uint8Array) => Promise<Uint8Array>,
): Promise<OpenedVault> {
  if (bytes.length < headerLength + 1) throw new Error("vault file too short");
  for (let i = 0; i < magicBytes.length; i++) {
    if (bytes[i] !== magicBytes[i]) throw new Error("vault magic mismatch");
  }
  const salt = bytes.slice(magicBytes.length, magicBytes.length + saltLength);
  const nonce = bytes.slice(magicBytes.length + saltLength, headerLength);
  const key = await deriveKey(salt);
  let plaintext: Uint8Array;
  try {
    plaintext = decryptSecretbox(bytes.subarray(headerLength), nonce, key);
  } catch (err) {
    zeroBytes(key);
    const reason = err instanceof Error ? err.message : String(err);
    throw new Error(`vault decrypt failed (wrong user / corrupted file): ${reason}`, { cause: err });
  }
  return { salt, key, entries: decodeEntries(plaintext) };
}

export function newSalt(): Uint8Array {
  return getCryptoBackend().randomBytes(saltLength);
}
