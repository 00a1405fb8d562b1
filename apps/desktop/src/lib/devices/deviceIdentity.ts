import { getCryptoBackend, randomBytes, zeroBytes } from "../crypto/backend";
import { bytesToHex, utf8Encode } from "../crypto/encoding";
import { fromPgHex } from "../backend/pgBytes";
import type { SecretStore } from "../secretStore";

// A device's signing key (Ed25519) and the two statements signed with such keys: the device's
// own over its identity (user, X25519 key, signing key), and an approval that another device of
// the same user signs over the new device's identity. Peers check both themselves; the backend
// only stores them.

/** A device as peers see it: its keys and what was signed for it. */
export interface DeviceIdentity {
  id: string;
  userId: string;
  name: string;
  platform: string;
  publicKey: Uint8Array;
  signingKey: Uint8Array | null;
  identitySignature: Uint8Array | null;
  approvedBy: string | null;
  approvalSignature: Uint8Array | null;
}

export const identityColumns =
  "id, user_id, name, platform, public_key, signing_key, identity_signature, approved_by, approval_signature";

export interface IdentityRow {
  id: string;
  user_id: string;
  name: string;
  platform: string;
  public_key: string;
  signing_key?: string | null;
  identity_signature?: string | null;
  approved_by?: string | null;
  approval_signature?: string | null;
}

const bytesOrNull = (text: string | null | undefined) => (text ? fromPgHex(text) : null);

export function identityFromRow(row: IdentityRow): DeviceIdentity {
  return {
    id: row.id,
    userId: row.user_id,
    name: row.name,
    platform: row.platform,
    publicKey: fromPgHex(row.public_key),
    signingKey: bytesOrNull(row.signing_key),
    identitySignature: bytesOrNull(row.identity_signature),
    approvedBy: row.approved_by ?? null,
    approvalSignature: bytesOrNull(row.approval_signature),
  };
}

type Subject = { userId: string; publicKey: Uint8Array; signingKey: Uint8Array };

const statement = (kind: "identity" | "approval", s: Subject) =>
  utf8Encode(
    `quorvin/device-${kind}/v1\n${s.userId}\n${bytesToHex(s.publicKey)}\n${bytesToHex(s.signingKey)}`,
  );

export const signingSeedLength = 32;

export const deviceSigningSeedEntry = (userId: string, deviceId: string) =>
  `quorvin.sign.${userId}.${deviceId}`;

export function newSigningSeed(): Uint8Array {
  return randomBytes(signingSeedLength);
}

/** The public signing key of a seed. */
export function signingKeyOf(seed: Uint8Array): Uint8Array {
  const pair = getCryptoBackend().signKeyPairFromSeed(seed);
  zeroBytes(pair.privateKey);
  return pair.publicKey;
}

function signWithSeed(seed: Uint8Array, message: Uint8Array): Uint8Array {
  const b = getCryptoBackend();
  const pair = b.signKeyPairFromSeed(seed);
  try {
    return b.signDetached(message, pair.privateKey);
  } finally {
    zeroBytes(pair.privateKey);
  }
}

/** The device's own signature, made when it registers (or takes up a signing key). */
export function signIdentity(seed: Uint8Array, userId: string, publicKey: Uint8Array): Uint8Array {
  return signWithSeed(seed, statement("identity", { userId, publicKey, signingKey: signingKeyOf(seed) }));
}

/** What the approving device signs for a new device of the same user. */
export function signApproval(seed: Uint8Array, device: DeviceIdentity): Uint8Array {
  if (!device.signingKey) throw new Error("a device without a signing key cannot be approved");
  return signWithSeed(seed, statement("approval", { ...device, signingKey: device.signingKey }));
}

/** A signing key with a valid own signature; null for a device from before signing keys. */
export function identityState(device: DeviceIdentity): "signed" | "unsigned" | "invalid" {
  if (!device.signingKey && !device.identitySignature) return "unsigned";
  if (!device.signingKey || !device.identitySignature) return "invalid";
  const ok = getCryptoBackend().verifyDetached(
    device.identitySignature,
    statement("identity", { ...device, signingKey: device.signingKey }),
    device.signingKey,
  );
  return ok ? "signed" : "invalid";
}

/** Whether approver's signing key signed the approval of device. */
export function approvalHolds(device: DeviceIdentity, approverSigningKey: Uint8Array): boolean {
  if (!device.signingKey || !device.approvalSignature) return false;
  return getCryptoBackend().verifyDetached(
    device.approvalSignature,
    statement("approval", { ...device, signingKey: device.signingKey }),
    approverSigningKey,
  );
}

/**
 * Eight digits both installations show for one new device, so that the user approves the device
 * in front of them and not one that appeared beside it.
 */
export function deviceCode(device: {
  userId: string;
  publicKey: Uint8Array;
  signingKey: Uint8Array;
}): string {
  const digest = getCryptoBackend().genericHash(16, statement("identity", device));
  const view = new DataView(digest.buffer, digest.byteOffset, digest.byteLength);
  const n = (view.getUint32(0) % 10_000) * 10_000 + (view.getUint32(4) % 10_000);
  const digits = String(n).padStart(8, "0");
  return `${digits.slice(0, 4)} ${digits.slice(4)}`;
}

export function loadSigningSeed(store: SecretStore, userId: string, deviceId: string) {
  return store.getSecret(deviceSigningSeedEntry(userId, deviceId));
}

export function storeSigningSeed(store: SecretStore, userId: string, deviceId: string, seed: Uint8Array) {
  return store.setSecret(deviceSigningSeedEntry(userId, deviceId), seed);
}
