import type { SupabaseClient } from "@supabase/supabase-js";
import { cryptoBackendReady, generateDeviceKeyPair, zeroBytes } from "../crypto/backend";
import { fromPgHex, toPgHex } from "../backend/pgBytes";
import { secretStore, selectSecretStore, type SecretStore } from "../secretStore";
import { supabaseClient } from "../backend/supabaseClient";
import {
  loadSigningSeed,
  newSigningSeed,
  signApproval,
  signIdentity,
  signingKeyOf,
  storeSigningSeed,
  type DeviceIdentity,
} from "./deviceIdentity";
import { rememberOwnDevice } from "./deviceTrust";

// This installation's device: an X25519 key pair whose public key is registered in `devices`
// (so others can wrap conversation keys for it) and whose private key stays in the secret store,
// and beside it an Ed25519 signing key that signs the device's identity and, on the user's word,
// the identity of the user's next devices.

export type DevicePlatform = "macos" | "windows" | "linux";

export interface Device {
  id: string;
  name: string;
  platform: DevicePlatform;
  publicKey: Uint8Array;
  lastSeenAt: string | null;
  /** Null for a device registered before signing keys, until it takes one up. */
  signingKey: Uint8Array | null;
  approvedBy: string | null;
}

export const deviceColumns = "id, name, platform, public_key, last_seen_at, signing_key, approved_by";
export const deviceNameLimit = 64;

interface DeviceRow {
  id: string;
  name: string;
  platform: string;
  public_key: string;
  last_seen_at: string | null;
  signing_key?: string | null;
  approved_by?: string | null;
}

function asPlatform(value: string): DevicePlatform {
  return value === "macos" || value === "windows" ? value : "linux";
}

export function deviceFromRow(row: DeviceRow): Device {
  return {
    id: row.id,
    name: row.name,
    platform: asPlatform(row.platform),
    publicKey: fromPgHex(row.public_key),
    lastSeenAt: row.last_seen_at,
    signingKey: row.signing_key ? fromPgHex(row.signing_key) : null,
    approvedBy: row.approved_by ?? null,
  };
}

export const devicePrivateKeyEntry = (userId: string, deviceId: string) =>
  `quorvin.priv.${userId}.${deviceId}`;
export const currentDeviceIdKey = (userId: string) => `quorvin.device_id.${userId}`;
/** The current device's row as last seen registered (no secret: id, name, public key). */
export const knownDeviceKey = (userId: string) => `quorvin.device_row.${userId}`;
/** Set while the current device waits for the user's approval on another of their devices. */
export const pendingApprovalKey = (userId: string) => `quorvin.device_pending.${userId}`;

/** "mac" wins over "win"; anything else is Linux. */
export function detectPlatform(userAgent: string = navigator.userAgent): DevicePlatform {
  const ua = userAgent.toLowerCase();
  if (ua.includes("mac")) return "macos";
  if (ua.includes("win")) return "windows";
  return "linux";
}

/** The name the set-up page proposes: display name, else username, else "Desktop", then " Desktop". */
export function defaultDeviceName(
  profile: { displayName?: string | null; username?: string | null } | null,
): string {
  return `${profile?.displayName || profile?.username || "Desktop"} Desktop`;
}

async function currentUserId(client: SupabaseClient): Promise<string> {
  const { data } = await client.auth.getUser();
  if (!data.user) throw new Error("not authenticated");
  return data.user.id;
}

export async function insertDevice(
  client: SupabaseClient,
  device: {
    name: string;
    platform: DevicePlatform;
    publicKey: Uint8Array;
    signing?: { signingKey: Uint8Array; identitySignature: Uint8Array };
  },
): Promise<Device> {
  const userId = await currentUserId(client);
  const row: Record<string, string> = {
    user_id: userId,
    name: device.name,
    platform: device.platform,
    public_key: toPgHex(device.publicKey),
  };
  if (device.signing) {
    row.signing_key = toPgHex(device.signing.signingKey);
    row.identity_signature = toPgHex(device.signing.identitySignature);
  }
  const { data, error } = await client.from("devices").insert(row).select(deviceColumns).single<DeviceRow>();
  if (error) throw error;
  return deviceFromRow(data);
}

export async function listOwnDevices(client: SupabaseClient): Promise<Device[]> {
  const userId = await currentUserId(client);
  const { data, error } = await client
    .from("devices")
    .select(deviceColumns)
    .eq("user_id", userId)
    .order("last_seen_at", { ascending: false })
    .returns<DeviceRow[]>();
  if (error) throw error;
  return data.map(deviceFromRow);
}

/** The device row of that user, or null when it is gone. */
export async function fetchOwnDevice(
  client: SupabaseClient,
  userId: string,
  deviceId: string,
): Promise<Device | null> {
  const { data, error } = await client
    .from("devices")
    .select(deviceColumns)
    .eq("id", deviceId)
    .eq("user_id", userId)
    .maybeSingle<DeviceRow>();
  if (error) throw error;
  return data ? deviceFromRow(data) : null;
}

/** The heartbeat: sets the device's last_seen_at to now. */
export async function touchDevice(client: SupabaseClient, deviceId: string): Promise<void> {
  const { error } = await client
    .from("devices")
    .update({ last_seen_at: new Date().toISOString() })
    .eq("id", deviceId);
  if (error) throw error;
}

export function loadDevicePrivateKey(
  store: SecretStore,
  userId: string,
  deviceId: string,
): Promise<Uint8Array | null> {
  return store.getSecret(devicePrivateKeyEntry(userId, deviceId));
}

export function storeDevicePrivateKey(
  store: SecretStore,
  userId: string,
  deviceId: string,
  privateKey: Uint8Array,
): Promise<void> {
  return store.setSecret(devicePrivateKeyEntry(userId, deviceId), privateKey);
}

/**
 * Makes a key pair and a signing key, registers the public halves with the device's own
 * signature and stores the private halves. When storing fails the row stays on the backend
 * without a usable key here; the error goes to the caller. A device registered while the user has
 * others waits for their approval before anyone hands it keys.
 */
export async function registerDevice(options: {
  client: SupabaseClient;
  secretStore: SecretStore;
  userId: string;
  name: string;
  platform: DevicePlatform;
}): Promise<Device> {
  await cryptoBackendReady();
  const { publicKey, privateKey } = generateDeviceKeyPair();
  const seed = newSigningSeed();
  try {
    const others = await listOwnDevices(options.client);
    const device = await insertDevice(options.client, {
      name: options.name,
      platform: options.platform,
      publicKey,
      signing: {
        signingKey: signingKeyOf(seed),
        identitySignature: signIdentity(seed, options.userId, publicKey),
      },
    });
    await storeDevicePrivateKey(options.secretStore, options.userId, device.id, privateKey);
    await storeSigningSeed(options.secretStore, options.userId, device.id, seed);
    rememberOwnDevice({ userId: options.userId, deviceId: device.id }, device);
    setPendingApproval(options.userId, others.length > 0 ? device.id : null);
    return device;
  } finally {
    zeroBytes(privateKey);
    zeroBytes(seed);
  }
}

/** The device id that waits for approval here, if any. */
export function pendingApproval(userId: string): string | null {
  try {
    return window.localStorage.getItem(pendingApprovalKey(userId));
  } catch {
    return null;
  }
}

export function setPendingApproval(userId: string, deviceId: string | null): void {
  try {
    if (deviceId) window.localStorage.setItem(pendingApprovalKey(userId), deviceId);
    else window.localStorage.removeItem(pendingApprovalKey(userId));
  } catch {
    // Without storage the wait is not shown; the keys still come only after the approval.
  }
}

/**
 * Gives a device registered before signing keys one of its own, once: the seed is kept in the
 * secret store first, so a failed update is repaired at the next start. Does nothing when the row
 * already carries a signing key (a restored backup without one then cannot approve devices).
 */
export async function ensureSigningKey(
  client: SupabaseClient,
  store: SecretStore,
  userId: string,
  device: { id: string; publicKey: Uint8Array; signingKey: Uint8Array | null },
): Promise<void> {
  if (device.signingKey) return;
  await cryptoBackendReady();
  let seed = await loadSigningSeed(store, userId, device.id);
  if (!seed) {
    seed = newSigningSeed();
    await storeSigningSeed(store, userId, device.id, seed);
  }
  try {
    const { error } = await client
      .from("devices")
      .update({
        signing_key: toPgHex(signingKeyOf(seed)),
        identity_signature: toPgHex(signIdentity(seed, userId, device.publicKey)),
      })
      .eq("id", device.id)
      .is("signing_key", null);
    if (error) throw error;
  } finally {
    zeroBytes(seed);
  }
}

/** Signs the approval of another device of the same user with this device's signing key. */
export async function approveDevice(
  client: SupabaseClient,
  store: SecretStore,
  approver: { userId: string; deviceId: string },
  device: DeviceIdentity,
): Promise<void> {
  await cryptoBackendReady();
  const seed = await loadSigningSeed(store, approver.userId, approver.deviceId);
  if (!seed) throw new Error("this device has no signing key to approve with");
  try {
    const { error } = await client
      .from("devices")
      .update({ approved_by: approver.deviceId, approval_signature: toPgHex(signApproval(seed, device)) })
      .eq("id", device.id);
    if (error) throw error;
  } finally {
    zeroBytes(seed);
  }
}

function storedDeviceId(userId: string): string | null {
  try {
    return window.localStorage.getItem(currentDeviceIdKey(userId));
  } catch {
    return null;
  }
}

export function rememberCurrentDevice(userId: string, deviceId: string): void {
  window.localStorage.setItem(currentDeviceIdKey(userId), deviceId);
}

/**
 * Remembers a device just registered or restored here, with its row: an offline start straight
 * afterwards keeps the signed-in pages (and the local message cache) instead of device set-up.
 */
export function rememberRegisteredDevice(userId: string, device: Device): void {
  rememberCurrentDevice(userId, device.id);
  rememberKnownDevice(userId, device);
}

function knownDevice(userId: string, deviceId: string): Device | null {
  try {
    const text = window.localStorage.getItem(knownDeviceKey(userId));
    const row = text ? (JSON.parse(text) as DeviceRow) : null;
    return row?.id === deviceId ? deviceFromRow(row) : null;
  } catch {
    return null;
  }
}

function rememberKnownDevice(userId: string, device: Device | null): void {
  try {
    if (!device) {
      window.localStorage.removeItem(knownDeviceKey(userId));
      return;
    }
    const row: DeviceRow = {
      id: device.id,
      name: device.name,
      platform: device.platform,
      public_key: toPgHex(device.publicKey),
      last_seen_at: device.lastSeenAt,
      signing_key: device.signingKey ? toPgHex(device.signingKey) : null,
      approved_by: device.approvedBy,
    };
    window.localStorage.setItem(knownDeviceKey(userId), JSON.stringify(row));
  } catch {
    // Without storage the installation only knows its device while the backend answers.
  }
}

async function hasPrivateKey(userId: string, deviceId: string): Promise<boolean> {
  const privateKey = await loadDevicePrivateKey(secretStore, userId, deviceId);
  if (!privateKey) return false;
  zeroBytes(privateKey);
  return true;
}

/**
 * The current device: its id stored here, its row still registered, its private key present.
 * When the backend cannot be asked, the row this installation last saw registered stands in, so
 * an offline start keeps the signed-in pages (and the local message cache) instead of device
 * set-up; a lookup that answers without the row forgets it.
 */
export async function loadCurrentDevice(userId: string): Promise<Device | null> {
  const id = storedDeviceId(userId);
  if (!id) return null;
  // The lookup follows a sign-in at once; the store must be the user's before the key is read.
  await selectSecretStore(userId);
  let listed: Device[];
  try {
    listed = await listOwnDevices(supabaseClient);
  } catch (err) {
    const known = knownDevice(userId, id);
    if (!known) throw err;
    console.warn("device lookup failed, using the device last seen registered", err);
    return (await hasPrivateKey(userId, id)) ? known : null;
  }
  const device = listed.find((d) => d.id === id) ?? null;
  if (!device || !(await hasPrivateKey(userId, id))) {
    rememberKnownDevice(userId, null);
    return null;
  }
  rememberKnownDevice(userId, device);
  touchDevice(supabaseClient, id).catch(() => undefined);
  return device;
}

export async function registerCurrentDevice(options: { userId: string; name: string }): Promise<Device> {
  await selectSecretStore(options.userId);
  const device = await registerDevice({
    client: supabaseClient,
    secretStore,
    userId: options.userId,
    name: options.name,
    platform: detectPlatform(),
  });
  rememberRegisteredDevice(options.userId, device);
  return device;
}
