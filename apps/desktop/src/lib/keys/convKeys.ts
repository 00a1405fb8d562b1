import type { SupabaseClient } from "@supabase/supabase-js";
import { cryptoBackendReady, newSecretKey, zeroBytes } from "../crypto/backend";
import { bytesToHex } from "../crypto/encoding";
import { fromPgHex } from "../backend/pgBytes";
import { identityColumns, identityFromRow, type IdentityRow } from "../devices/deviceIdentity";
import { trustedDevicesOf, type TrustViewer } from "../devices/deviceTrust";
import { unwrapConvKey, wrapConvKey } from "./keyWrap";

// Conversation keys: 32 secret bytes per conversation and key version, stored on the backend only
// wrapped for each recipient device by the device that shared it, and only for devices this
// installation trusts. A wrap that does not open, or that comes from a device this installation
// does not trust, is never used: its recipient reports it broken and the key holders wrap the key
// again, while reading goes on with the versions it holds.

export interface ConvKey {
  conversationId: string;
  keyVersion: number;
  key: Uint8Array;
}

/** One element of share_conv_keys' bundle list; bytes as lowercase hex without "\x". */
export interface ConvKeyBundle {
  recipient_device_id: string;
  encrypted_key: string;
  nonce: string;
}

/** The sender of every operation: this installation's device and its private key. */
export interface KeyIdentity {
  userId: string;
  deviceId: string;
  privateKey: Uint8Array;
}

export const awaitingKeyText = "Awaiting conversation key — another device must share it with this device.";
export const noRecipientsText = "cannot bootstrap conv key — no recipient devices";
export const notHeldText = "cannot share conv key — own device does not have it yet";

// For the page's lifetime; a key never changes once made.
const cache = new Map<string, ConvKey>();
const cacheKey = (conversationId: string, keyVersion: number) => `${conversationId}@${keyVersion}`;

// The version last read as active, per conversation. A message may go out under it without
// reading it again: the backend refuses one under a version a rotation made stale.
const knownActive = new Map<string, number>();

const keyLocks = new Map<string, Promise<void>>();

/**
 * Runs key work of one conversation one piece at a time on this page, so that looking up who holds
 * a key and the share that follows never interleave with a bootstrap (which would make two keys,
 * or share one twice). Not reentrant: work must not take the same conversation's lock again.
 */
export function withConvKeyLock<T>(conversationId: string, work: () => Promise<T>): Promise<T> {
  const run = (keyLocks.get(conversationId) ?? Promise.resolve()).then(work);
  const settled = run.then(
    () => undefined,
    () => undefined,
  );
  keyLocks.set(conversationId, settled);
  void settled.then(() => {
    if (keyLocks.get(conversationId) === settled) keyLocks.delete(conversationId);
  });
  return run;
}

export async function readActiveKeyVersion(client: SupabaseClient, conversationId: string): Promise<number> {
  const { data, error } = await client
    .from("conversations")
    .select("active_key_version")
    .eq("id", conversationId)
    .single<{ active_key_version: number }>();
  if (error) throw error;
  knownActive.set(conversationId, data.active_key_version);
  return data.active_key_version;
}

async function viewerOf(client: SupabaseClient, deviceId: string): Promise<TrustViewer | null> {
  const { data } = await client.auth.getSession();
  const userId = data.session?.user.id;
  return userId ? { userId, deviceId } : null;
}

/** Tells the backend that this device's wrap of a version does not open; holders then wrap it anew. */
async function reportBroken(
  client: SupabaseClient,
  conversationId: string,
  deviceId: string,
  keyVersion: number,
  reason: string,
): Promise<void> {
  console.warn("conversation key did not open; asking the key holders to wrap it again", {
    conversationId,
    keyVersion,
    reason,
  });
  const { error } = await client.rpc("report_broken_conv_key", {
    p_conv_id: conversationId,
    p_key_version: keyVersion,
    p_device_id: deviceId,
  });
  if (error) console.warn("reporting the broken conversation key failed", error);
}

/**
 * This device's key of a version: null when it has no wrap, or only one that is marked broken, or
 * one that does not open or comes from a device not trusted here (then reported broken).
 */
async function openOwnKey(
  client: SupabaseClient,
  conversationId: string,
  deviceId: string,
  privateKey: Uint8Array,
  keyVersion: number,
): Promise<ConvKey | null> {
  const { data: row, error } = await client
    .from("conversation_keys")
    .select("encrypted_key, nonce, sender_device_id, broken_at")
    .eq("conversation_id", conversationId)
    .eq("recipient_device_id", deviceId)
    .eq("key_version", keyVersion)
    .maybeSingle<{
      encrypted_key: string;
      nonce: string;
      sender_device_id: string | null;
      broken_at: string | null;
    }>();
  if (error) throw error;
  if (!row || row.broken_at) return null;
  const broken = (reason: string) =>
    reportBroken(client, conversationId, deviceId, keyVersion, reason).then(() => null);
  if (!row.sender_device_id) return broken("the device that wrapped it is gone");
  const { data: senderRow, error: senderError } = await client
    .from("devices")
    .select(identityColumns)
    .eq("id", row.sender_device_id)
    .maybeSingle<IdentityRow>();
  if (senderError) throw senderError;
  if (!senderRow) return broken("the device that wrapped it is gone");
  const sender = identityFromRow(senderRow);
  const viewer = await viewerOf(client, deviceId);
  if (viewer) {
    const trusted = await trustedDevicesOf(client, viewer, [sender.userId]);
    if (!trusted.some((d) => d.id === sender.id)) return broken("wrapped by a device not trusted here");
  }
  const key = unwrapConvKey(
    fromPgHex(row.encrypted_key),
    fromPgHex(row.nonce),
    { conversationId, keyVersion, recipientDeviceId: deviceId, senderDeviceId: sender.id },
    sender.publicKey,
    privateKey,
  );
  if (!key || key.length !== 32) return broken("the wrap does not open");
  const opened = { conversationId, keyVersion, key };
  cache.set(cacheKey(conversationId, keyVersion), opened);
  return opened;
}

async function countWrappedKeys(
  client: SupabaseClient,
  conversationId: string,
  keyVersion: number,
): Promise<number> {
  const { count, error } = await client
    .from("conversation_keys")
    .select("recipient_device_id", { count: "exact", head: true })
    .eq("conversation_id", conversationId)
    .eq("key_version", keyVersion);
  if (error) throw error;
  return count ?? 0;
}

function wrapFor(
  key: ConvKey,
  recipient: { id: string; publicKey: Uint8Array },
  identity: KeyIdentity,
): ConvKeyBundle {
  const { encryptedKey, nonce } = wrapConvKey(
    key.key,
    {
      conversationId: key.conversationId,
      keyVersion: key.keyVersion,
      recipientDeviceId: recipient.id,
      senderDeviceId: identity.deviceId,
    },
    recipient.publicKey,
    identity.privateKey,
  );
  return {
    recipient_device_id: recipient.id,
    encrypted_key: bytesToHex(encryptedKey),
    nonce: bytesToHex(nonce),
  };
}

async function shareKeys(
  client: SupabaseClient,
  conversationId: string,
  identity: KeyIdentity,
  keyVersion: number,
  bundles: ConvKeyBundle[],
): Promise<void> {
  const { error } = await client.rpc("share_conv_keys", {
    p_conv_id: conversationId,
    p_sender_device_id: identity.deviceId,
    p_key_version: keyVersion,
    p_bundles: bundles,
  });
  if (error) throw error;
}

export interface MemberDevice {
  id: string;
  userId: string;
  publicKey: Uint8Array;
}

/** Every device of every accepted member of the conversation that this device trusts. */
export async function acceptedMemberDevices(
  client: SupabaseClient,
  conversationId: string,
  viewer: TrustViewer,
): Promise<MemberDevice[]> {
  const { data: members, error } = await client
    .from("conversation_members")
    .select("user_id, accepted")
    .eq("conversation_id", conversationId)
    .returns<{ user_id: string; accepted: boolean }[]>();
  if (error) throw error;
  const users = members.filter((m) => m.accepted).map((m) => m.user_id);
  const devices = await trustedDevicesOf(client, viewer, users);
  return devices.map((d) => ({ id: d.id, userId: d.userId, publicKey: d.publicKey }));
}

/** Creates the key of a version that has no wrapped keys yet, wrapped for every device at once. */
export async function bootstrapConvKey(
  client: SupabaseClient,
  conversationId: string,
  identity: KeyIdentity,
  keyVersion: number,
): Promise<ConvKey> {
  await cryptoBackendReady();
  const made = { conversationId, keyVersion, key: newSecretKey() };
  try {
    const devices = await acceptedMemberDevices(client, conversationId, identity);
    if (devices.length === 0) throw new Error(noRecipientsText);
    const bundles = devices.map((d) => wrapFor(made, d, identity));
    await shareKeys(client, conversationId, identity, keyVersion, bundles);
  } catch (err) {
    zeroBytes(made.key);
    throw err;
  }
  cache.set(cacheKey(conversationId, keyVersion), made);
  return made;
}

/** The key of a version that this device holds: cached, else opened from its own row. */
async function heldKey(
  client: SupabaseClient,
  conversationId: string,
  deviceId: string,
  privateKey: Uint8Array,
  keyVersion: number,
): Promise<ConvKey | null> {
  return (
    cache.get(cacheKey(conversationId, keyVersion)) ??
    (await openOwnKey(client, conversationId, deviceId, privateKey, keyVersion))
  );
}

/** The key for sending: cached, opened from this device's row, or bootstrapped when none exists. */
export async function getActiveConvKey(
  client: SupabaseClient,
  conversationId: string,
  identity: KeyIdentity,
): Promise<ConvKey> {
  await cryptoBackendReady();
  const version = await readActiveKeyVersion(client, conversationId);
  const cached = cache.get(cacheKey(conversationId, version));
  if (cached) return cached;
  return withConvKeyLock(conversationId, async () => {
    const own = await heldKey(client, conversationId, identity.deviceId, identity.privateKey, version);
    if (own) return own;
    if ((await countWrappedKeys(client, conversationId, version)) > 0) throw new Error(awaitingKeyText);
    return bootstrapConvKey(client, conversationId, identity, version);
  });
}

/**
 * The key to send a message with: that of the version last read as active, when this page holds
 * it, without asking the backend; else, or when `fresh`, the active key as getActiveConvKey finds
 * it. A sender whose message is refused as stale (isStaleKeyVersion) asks again with `fresh`.
 */
export async function getSendingConvKey(
  client: SupabaseClient,
  conversationId: string,
  identity: KeyIdentity,
  fresh = false,
): Promise<ConvKey> {
  const known = fresh ? undefined : knownActive.get(conversationId);
  const held = known === undefined ? undefined : cache.get(cacheKey(conversationId, known));
  if (!held) return getActiveConvKey(client, conversationId, identity);
  await cryptoBackendReady();
  return held;
}

/** The backend refused a message under a key version older than its conversation's active one. */
export function isStaleKeyVersion(err: unknown): boolean {
  const message =
    err !== null && typeof err === "object" ? (err as { message?: unknown }).message : undefined;
  return typeof message === "string" && message.startsWith("ERR_KEY_VERSION_STALE");
}

/** The key of a version for reading; null when this device holds none. Never creates one. */
export async function getConvKeyForVersion(
  client: SupabaseClient,
  conversationId: string,
  deviceId: string,
  privateKey: Uint8Array,
  keyVersion: number,
): Promise<ConvKey | null> {
  await cryptoBackendReady();
  return heldKey(client, conversationId, deviceId, privateKey, keyVersion);
}

/** Wraps the active version's key for one more device. */
export async function shareConvKeyToDevice(
  client: SupabaseClient,
  conversationId: string,
  recipientDeviceId: string,
  recipientPublicKey: Uint8Array,
  identity: KeyIdentity,
): Promise<void> {
  await cryptoBackendReady();
  const version = await readActiveKeyVersion(client, conversationId);
  const held = await heldKey(client, conversationId, identity.deviceId, identity.privateKey, version);
  if (!held) throw new Error(notHeldText);
  await shareKeys(client, conversationId, identity, version, [
    wrapFor(held, { id: recipientDeviceId, publicKey: recipientPublicKey }, identity),
  ]);
}
