import type { SupabaseClient } from "@supabase/supabase-js";
import {
  cryptoBackendReady,
  decryptSecretbox,
  encryptSecretbox,
  getCryptoBackend,
  randomBytes,
  zeroBytes,
} from "../crypto/backend";
import { base64UrlToBytes, bytesToBase64Url, utf8Decode, utf8Encode } from "../crypto/encoding";
import { nativeCryptoOps } from "../crypto/nativeCryptoOps";
import { fetchOwnDevice, setPendingApproval, storeDevicePrivateKey, type Device } from "./devices";
import { signingKeyOf, signingSeedLength, storeSigningSeed } from "./deviceIdentity";
import { rememberOwnDevice } from "./deviceTrust";
import type { SecretStore } from "../secretStore";

// A device's private keys as a backup string: sealed under a passphrase, and a second copy under
// a random recovery code. Restoring makes a new installation the old device again, with its
// signing key when the backup carries one (backups made before signing keys carry none and
// still restore).

export const backupPrefix = "quorvin-backup-v1.";
export const passphraseMinLength = 8;
export const recoveryAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const saltLength = 16;
const nonceLength = 24;

export type BackupErrorKind =
  | "passphrase_too_short"
  | "invalid_format"
  | "too_short"
  | "wrong_secret"
  | "unsupported"
  | "other_account"
  | "device_gone"
  | "key_mismatch"
  | "not_authenticated";

const backupErrorTexts: Record<BackupErrorKind, string> = {
  passphrase_too_short: "Passphrase must be at least 8 characters.",
  invalid_format: "Invalid backup format",
  too_short: "Backup too short",
  wrong_secret: "Wrong passphrase or corrupt backup",
  unsupported: "Backup format not supported — v2 expected",
  other_account: "Backup is for a different account — sign in as the owner before restoring.",
  device_gone:
    "Device record not found on server — it was removed. Backup is no longer valid; register a new device instead.",
  key_mismatch: "The key in this backup does not belong to its device.",
  not_authenticated: "not authenticated",
};

/** A refusal of this module; kind names its localised text. */
export class BackupError extends Error {
  constructor(readonly kind: BackupErrorKind) {
    super(backupErrorTexts[kind]);
    this.name = "BackupError";
  }
}

export interface DeviceBackupPayload {
  /** 2: the X25519 key only; 3: with the signing key's seed. */
  v: 2 | 3;
  userId: string;
  deviceId: string;
  privateKeyB64: string;
  signingSeedB64?: string;
}

/** Derives the 32-byte key of a backup from its secret and salt. */
export type BackupKdf = (secret: string, salt: Uint8Array) => Promise<Uint8Array>;

export const backupKdf: BackupKdf = (secret, salt) =>
  nativeCryptoOps.pwhash({ password: secret, salt, outLen: 32, preset: "moderate" });

export async function encryptBackup(
  bytes: Uint8Array,
  passphrase: string,
  kdf: BackupKdf = backupKdf,
): Promise<string> {
  if (passphrase.length < passphraseMinLength) throw new BackupError("passphrase_too_short");
  await cryptoBackendReady();
  const salt = randomBytes(saltLength);
  const key = await kdf(passphrase, salt);
  try {
    const { ciphertext, nonce } = encryptSecretbox(bytes, key);
    const out = new Uint8Array(saltLength + nonceLength + ciphertext.length);
    out.set(salt, 0);
    out.set(nonce, saltLength);
    out.set(ciphertext, saltLength + nonceLength);
    return backupPrefix + bytesToBase64Url(out);
  } finally {
    zeroBytes(key);
  }
}

export async function decryptBackup(
  backup: string,
  secret: string,
  kdf: BackupKdf = backupKdf,
): Promise<Uint8Array> {
  if (!backup.startsWith(backupPrefix)) throw new BackupError("invalid_format");
  let raw: Uint8Array;
  try {
    raw = base64UrlToBytes(backup.slice(backupPrefix.length));
  } catch {
    throw new BackupError("invalid_format");
  }
  if (raw.length < saltLength + nonceLength + 1) throw new BackupError("too_short");
  await cryptoBackendReady();
  const key = await kdf(secret, raw.slice(0, saltLength));
  try {
    return decryptSecretbox(
      raw.subarray(saltLength + nonceLength),
      raw.slice(saltLength, saltLength + nonceLength),
      key,
    );
  } catch {
    throw new BackupError("wrong_secret");
  } finally {
    zeroBytes(key);
  }
}

function isPayload(value: unknown): value is DeviceBackupPayload {
  if (value === null || typeof value !== "object") return false;
  const p = value as Record<string, unknown>;
  const filled = (field: unknown) => typeof field === "string" && field.length > 0;
  const common = filled(p.userId) && filled(p.deviceId) && filled(p.privateKeyB64);
  return common && (p.v === 2 || (p.v === 3 && filled(p.signingSeedB64)));
}

export async function parseBackup(
  backup: string,
  secret: string,
  kdf: BackupKdf = backupKdf,
): Promise<DeviceBackupPayload> {
  const bytes = await decryptBackup(backup, secret, kdf);
  let parsed: unknown;
  try {
    parsed = JSON.parse(utf8Decode(bytes));
  } catch {
    throw new BackupError("unsupported");
  } finally {
    zeroBytes(bytes);
  }
  if (!isPayload(parsed)) throw new BackupError("unsupported");
  return parsed;
}

export function privateKeyOf(payload: DeviceBackupPayload): Uint8Array {
  return base64UrlToBytes(payload.privateKeyB64);
}

/** The signing key's seed of a backup that carries one. */
export function signingSeedOf(payload: DeviceBackupPayload): Uint8Array | null {
  return payload.signingSeedB64 ? base64UrlToBytes(payload.signingSeedB64) : null;
}

/** 24 symbols of the alphabet (120 random bits) in four groups of six. */
export function generateRecoveryCode(): string {
  const bytes = randomBytes(24);
  let code = "";
  for (const b of bytes) code += recoveryAlphabet[b % recoveryAlphabet.length];
  zeroBytes(bytes);
  return groupRecoveryCode(code);
}

/** Upper case, and every character outside the alphabet (blanks and dashes too) dropped. */
export function normalizeRecoveryCode(input: string): string {
  return [...input.toUpperCase()].filter((c) => recoveryAlphabet.includes(c)).join("");
}

export function groupRecoveryCode(text: string): string {
  return (text.match(/.{1,6}/g) ?? []).join("-");
}

type BackupKeys = {
  userId: string;
  deviceId: string;
  privateKey: Uint8Array;
  /** The device's signing key seed, when it has one. */
  signingSeed?: Uint8Array | null;
};

function backupPayload(options: BackupKeys): Uint8Array {
  const seed = options.signingSeed ?? null;
  return utf8Encode(
    JSON.stringify(
      seed
        ? ({
            v: 3,
            userId: options.userId,
            deviceId: options.deviceId,
            privateKeyB64: bytesToBase64Url(options.privateKey),
            signingSeedB64: bytesToBase64Url(seed),
          } satisfies DeviceBackupPayload)
        : ({
            v: 2,
            userId: options.userId,
            deviceId: options.deviceId,
            privateKeyB64: bytesToBase64Url(options.privateKey),
          } satisfies DeviceBackupPayload),
    ),
  );
}

/** The recovery half of the backups: it needs no passphrase, so it may be made in advance. */
export type RecoveryBackupJob = Promise<{ recoveryCode: string; recoveryBackup: string }>;

/**
 * Starts the backup under a new recovery code. The export dialog starts it when it opens, so that
 * its key is derived while the user types the passphrase and "create" waits for one hash only.
 */
export function startRecoveryBackup(options: BackupKeys, kdf: BackupKdf = backupKdf): RecoveryBackupJob {
  // The key is copied at once: the caller may wipe its buffer while the hash runs.
  const forRecovery = backupPayload(options);
  const job = (async () => {
    try {
      await cryptoBackendReady();
      const recoveryCode = generateRecoveryCode();
      return { recoveryCode, recoveryBackup: await encryptBackup(forRecovery, recoveryCode, kdf) };
    } finally {
      zeroBytes(forRecovery);
    }
  })();
  // A dialog closed before "create" never asks for it; its failure is then nobody's news.
  job.catch(() => undefined);
  return job;
}

export async function createDeviceBackups(
  options: BackupKeys & { passphrase: string },
  kdf: BackupKdf = backupKdf,
  recovery?: RecoveryBackupJob,
): Promise<{ passphraseBackup: string; recoveryBackup: string; recoveryCode: string }> {
  if (options.passphrase.length < passphraseMinLength) throw new BackupError("passphrase_too_short");
  await cryptoBackendReady();
  // Both halves side by side: the recovery one from its own start when it began earlier.
  const job = recovery ?? startRecoveryBackup(options, kdf);
  const forPassphrase = backupPayload(options);
  try {
    const [passphraseBackup, { recoveryBackup, recoveryCode }] = await Promise.all([
      encryptBackup(forPassphrase, options.passphrase, kdf),
      job,
    ]);
    return { passphraseBackup, recoveryBackup, recoveryCode };
  } finally {
    zeroBytes(forPassphrase);
  }
}

/** The text file the export dialog saves; it holds both backups, never the recovery code. */
export function backupExportFile(deviceId: string, passphraseBackup: string, recoveryBackup: string) {
  return {
    name: `quorvin-device-backup-${deviceId.slice(0, 8)}.txt`,
    text:
      `=== Passphrase backup ===\n${passphraseBackup}\n\n` +
      `=== Recovery backup (use with the recovery code) ===\n${recoveryBackup}\n`,
  };
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

/**
 * Makes this installation the backup's device: the signed-in user must own it, its row must still
 * exist and the keys must be the private halves of the row's public keys. Stores nothing
 * otherwise. A restored device is the one its peers already trust: it needs no approval.
 */
export async function restoreDeviceFromBackup(options: {
  client: SupabaseClient;
  secretStore: SecretStore;
  userId: string;
  deviceId: string;
  privateKey: Uint8Array;
  signingSeed?: Uint8Array | null;
}): Promise<Device> {
  const { data } = await options.client.auth.getUser();
  if (!data.user) throw new BackupError("not_authenticated");
  if (data.user.id !== options.userId) throw new BackupError("other_account");
  const device = await fetchOwnDevice(options.client, options.userId, options.deviceId);
  if (!device) throw new BackupError("device_gone");
  await cryptoBackendReady();
  const derived = getCryptoBackend().publicKeyOf(options.privateKey);
  if (!sameBytes(derived, device.publicKey)) throw new BackupError("key_mismatch");
  const seed = options.signingSeed ?? null;
  if (seed) {
    // A row without a signing key takes this one up at the next start.
    if (seed.length !== signingSeedLength) throw new BackupError("key_mismatch");
    if (device.signingKey && !sameBytes(signingKeyOf(seed), device.signingKey)) {
      throw new BackupError("key_mismatch");
    }
  }
  await storeDevicePrivateKey(options.secretStore, options.userId, options.deviceId, options.privateKey);
  if (seed) await storeSigningSeed(options.secretStore, options.userId, options.deviceId, seed);
  rememberOwnDevice({ userId: options.userId, deviceId: options.deviceId }, device);
  setPendingApproval(options.userId, null);
  return device;
}
