import { createLibsodiumBackend, setCryptoBackend } from "../lib/crypto/backend";
import { readySodium, type Sodium } from "../lib/crypto/sodium";

/** The real libsodium as the page's backend, for tests. */
export async function installTestCrypto(): Promise<Sodium> {
  const s = await readySodium();
  setCryptoBackend(createLibsodiumBackend(s));
  return s;
}

/** A cheap stand-in for Argon2id at the shell's edge: SHA-256 of the password and the salt. */
export function cheapHash(s: Sodium, password: string, salt: Uint8Array): Uint8Array {
  const text = new TextEncoder().encode(password);
  const joined = new Uint8Array(text.length + salt.length);
  joined.set(text);
  joined.set(salt, text.length);
  return s.crypto_hash_sha256(joined);
}
