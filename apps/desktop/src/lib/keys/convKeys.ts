import type { SupabaseClient } from "@supabase/supabase-js";
import { cryptoBackendReady, decryptBox, encryptBox, newSecretKey, zeroBytes } from "../crypto/backend";
import { bytesToHex } from "../crypto/encoding";
import { fromPgHex } from "../backend/pgBytes";

// Conversation keys: 32 secret bytes per conversation and key version, stored on the backend only
// wrapped (crypto_box) for each recipient device by the device that shared it.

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
  return data.active_key_version;
}

async function openOwnKey(
  client: SupabaseClient,
  conversationId: string,
  deviceId: string,
  privateKey: Uint8Array,
  keyVersion: number,
): Promise<ConvKey | null> {
  const { data: row, error } = await client
    .from("conversation_keys")
    .select("encrypted_key, nonce, sender_device_id")
    .eq("conversation_id", conversationId)
    .eq("recipient_device_id", deviceId)
    .eq("key_version", keyVersion)
    .maybeSingle<{ encrypted_key: string; nonce: string; sender_device_id: string | null }>();
  if (error) throw error;
  if (!row) return null;
  if (!row.sender_device_id) throw new Error("the device that wrapped this conversation key is gone");
  const { data: sender, error: senderError } = await client
    .from("devices")
    .select("id, public_key")
    .eq("id", row.sender_device_id)
    .single<{ id: string; public_key: string }>();
  if (senderError) throw senderError;
  const key = decryptBox(
    fromPgHex(row.encrypted_key),
    fromPgHex(row.nonce),
    fromPgHex(sender.public_key),
    privateKey,
  );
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
  key: Uint8Array,
  recipientDeviceId: string,
  recipientPublicKey: Uint8Array,
  senderPrivateKey: Uint8Array,
): ConvKeyBundle {
  const { ciphertext, nonce } = encryptBox(key, recipientPublicKey, senderPrivateKey);
  return {
    recipient_device_id: recipientDeviceId,
    encrypted_key: bytesToHex(ciphertext),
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
  publicKey: string;
}

/** Every device of every accepted member of the conversation, in backend order. */
export async function acceptedMemberDevices(
  client: SupabaseClient,
  conversationId: string,
): Promise<MemberDevice[]> {
  const { data: members, error } = await client
    .from("conversation_members")
    .select("user_id, accepted")
    .eq("conversation_id", conversationId)
    .returns<{ user_id: string; accepted: boolean }[]>();
  if (error) throw error;
  const users = members.filter((m) => m.accepted).map((m) => m.user_id);
  if (users.length === 0) return [];
  const { data: devices, error: devicesError } = await client
    .from("devices")
    .select("id, user_id, public_key")
    .in("user_id", users)
    .returns<{ id: string; user_id: string; public_key: string }[]>();
  if (devicesError) throw devicesError;
  return devices.map((d) => ({ id: d.id, userId: d.user_id, publicKey: d.public_key }));
}

/** Creates the key of a version that has no wrapped keys yet, wrapped for every device at once. */
export async function bootstrapConvKey(
  client: SupabaseClient,
  conversationId: string,
  identity: KeyIdentity,
  keyVersion: number,
): Promise<ConvKey> {
  await cryptoBackendReady();
  const key = newSecretKey();
  try {
    const devices = await acceptedMemberDevices(client, conversationId);
    if (devices.length === 0) throw new Error(noRecipientsText);
    const bundles = devices.map((d) => wrapFor(key, d.id, fromPgHex(d.publicKey), identity.privateKey));
    await shareKeys(client, conversationId, identity, keyVersion, bundles);
  } catch (err) {
    zeroBytes(key);
    throw err;
  }
  const made = { conversationId, keyVersion, key };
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
    wrapFor(held.key, recipientDeviceId, recipientPublicKey, identity.privateKey),
  ]);
}
