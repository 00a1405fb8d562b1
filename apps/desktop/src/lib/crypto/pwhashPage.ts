import type { Sodium } from "./sodium";

// Argon2id in the page: the same preset table as the native command, so both give one key.

export type PwhashPreset = "interactive" | "moderate" | "sensitive";

export interface PwhashRequest {
  password: string;
  /** 16 bytes. */
  salt: Uint8Array;
  /** 16 to 64. */
  outLen: number;
  /** Absent means "moderate". */
  preset?: PwhashPreset;
}

export function pwhashWith(s: Sodium, request: PwhashRequest): Uint8Array {
  const [ops, mem] =
    request.preset === "interactive"
      ? [s.crypto_pwhash_OPSLIMIT_INTERACTIVE, s.crypto_pwhash_MEMLIMIT_INTERACTIVE]
      : request.preset === "sensitive"
        ? [s.crypto_pwhash_OPSLIMIT_SENSITIVE, s.crypto_pwhash_MEMLIMIT_SENSITIVE]
        : [s.crypto_pwhash_OPSLIMIT_MODERATE, s.crypto_pwhash_MEMLIMIT_MODERATE];
  return s.crypto_pwhash(
    request.outLen,
    request.password,
    request.salt,
    ops,
    mem,
    s.crypto_pwhash_ALG_ARGON2ID13,
  );
}
