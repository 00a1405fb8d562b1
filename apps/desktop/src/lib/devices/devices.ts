import type { SupabaseClient } from "@supabase/supabase-js";
import { cryptoBackendReady, generateDeviceKeyPair, zeroBytes } from "../crypto/backend";
import { fromPgHex, toPgHex } from "../backend/pgBytes";
import { secretStore, selectSecretStore, type SecretStore } from "../secretStore";
import { supabaseClient } from "../backend/supabaseClient";

// This installation's device: an X25519 key pair whose public key is registered in `devices`
// (so others can wrap conversation keys for it) and whose private key stays in the secret store.

export type DevicePlatform = "macos" | "windows" | "linux";

export interface Device {
  id: string;
  name: string;
  platform: DevicePlatform;
  publicKey: Uint8Array;
  lastSeenAt: string | null;
}

export const deviceColumns = "id, name, platform, public_key, last_seen_at";
export const deviceNameLimit = 64;

interface DeviceRow {
  id: string;
  name: string;
  platform: string;
  public_key: string;
  last_seen_at: string | null;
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
  };
}

export const devicePrivateKeyEntry = (userId: string, deviceId: string) =>
  `quorvin.priv.${userId}.${deviceId}`;
export const currentDeviceIdKey = (userId: string) => `quorvin.device_id.${userId}`;
/** The current device's row as last seen registered (no secret: id, name, public key). */
export const knownDeviceKey = (userId: string) => `quorvin.device_row.${userId}`;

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
  device: { name: string; platform: DevicePlatform; publicKey: Uint8Array },
): Promise<Device> {
  const userId = await currentUserId(client);
  const { data, error } = await client
    .from("devices")
    .insert({
      user_id: userId,
      name: device.name,
      platform: device.platform,
      public_key: toPgHex(device.publicKey),
    })
    .select(deviceColumns)
    .single<DeviceRow>();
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
 * Makes a key pair, registers its public half and stores the private half. When storing fails
 * the row stays on the backend without a usable key here; the error goes to the caller.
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
  try {
    const device = await insertDevice(options.client, {
      name: options.name,
      platform: options.platform,
      publicKey,
    });
    await storeDevicePrivateKey(options.secretStore, options.userId, device.id, privateKey);
    return device;
  } finally {
    zeroBytes(privateKey);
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
