import type { SupabaseClient } from "@supabase/supabase-js";
import { bytesToHex } from "../crypto/encoding";
import {
  approvalHolds,
  identityColumns,
  identityFromRow,
  identityState,
  type DeviceIdentity,
  type IdentityRow,
} from "./deviceIdentity";

// Which devices of a user this installation wraps conversation keys for. The backend's device
// list alone decides nothing: whoever runs the server can add a row with a key pair of its own.
// A device is trusted when this installation saw it before with the same keys, or when a device
// it trusts for that user signed its approval. The first sight of a user trusts what is listed
// then (there is nothing to compare with), and so does every sight of a user whose devices all
// predate signing keys, as before. Whatever changes in a user's trusted set after the first
// sight, and every device that is listed but not trusted, becomes a notice.

export interface KnownDevice {
  /** Hex of the X25519 key and of the signing key (null: a device from before signing keys). */
  publicKey: string;
  signingKey: string | null;
}

export interface KnownUser {
  devices: Record<string, KnownDevice>;
}

export interface TrustVerdict {
  trusted: DeviceIdentity[];
  /** What to remember for the user afterwards. */
  known: KnownUser;
  /** Trusted now and not before (empty on the first sight). */
  added: DeviceIdentity[];
  /** Listed and not trusted: receives no keys. */
  unverified: DeviceIdentity[];
}

/**
 * Judges one user's listed devices against what was remembered (null: never seen). With
 * selfDeviceId, the user is this installation's own: its device and the devices that approved it
 * are trusted too.
 */
export function judgeDevices(
  listed: readonly DeviceIdentity[],
  known: KnownUser | null,
  selfDeviceId: string | null = null,
): TrustVerdict {
  const hex = bytesToHex;
  const state = new Map(listed.map((d) => [d.id, identityState(d)]));
  const byId = new Map(listed.map((d) => [d.id, d]));
  const valid = (d: DeviceIdentity) => state.get(d.id) !== "invalid";
  const sameAsKnown = (d: DeviceIdentity) => {
    const k = known?.devices[d.id];
    if (!k || k.publicKey !== hex(d.publicKey)) return false;
    // A device remembered without a signing key may take one up once; a remembered one is fixed.
    return k.signingKey === null || (d.signingKey !== null && hex(d.signingKey) === k.signingKey);
  };
  const trusted = new Map<string, DeviceIdentity>();

  for (const d of listed) if (valid(d) && sameAsKnown(d)) trusted.set(d.id, d);

  if (selfDeviceId) {
    let current = byId.get(selfDeviceId);
    const walked = new Set<string>();
    while (current && valid(current) && !walked.has(current.id)) {
      if (known?.devices[current.id] && !sameAsKnown(current)) break;
      walked.add(current.id);
      trusted.set(current.id, current);
      const approver = current.approvedBy ? byId.get(current.approvedBy) : undefined;
      if (!approver?.signingKey || state.get(approver.id) !== "signed") break;
      if (!approvalHolds(current, approver.signingKey)) break;
      current = approver;
    }
  }

  const fromScratch = known === null;
  const anySigned = () =>
    [...trusted.values()].some((d) => d.signingKey !== null) ||
    Object.values(known?.devices ?? {}).some((k) => k.signingKey !== null);
  if (fromScratch || !anySigned()) {
    for (const d of listed) {
      if (valid(d) && !(known?.devices[d.id] && !sameAsKnown(d))) trusted.set(d.id, d);
    }
  }

  // Approvals chain from trusted devices to new ones.
  for (let grew = true; grew;) {
    grew = false;
    for (const d of listed) {
      if (trusted.has(d.id) || state.get(d.id) !== "signed" || !d.approvedBy) continue;
      if (known?.devices[d.id] && !sameAsKnown(d)) continue;
      const approver = trusted.get(d.approvedBy);
      if (approver?.signingKey && approvalHolds(d, approver.signingKey)) {
        trusted.set(d.id, d);
        grew = true;
      }
    }
  }

  // A second row with a trusted device's key pair adds nobody; the one remembered (or first) stays.
  const byKey = new Map<string, DeviceIdentity>();
  for (const d of [...trusted.values()].sort(
    (a, b) => Number(!known?.devices[a.id]) - Number(!known?.devices[b.id]),
  )) {
    const key = hex(d.publicKey);
    if (byKey.has(key)) trusted.delete(d.id);
    else byKey.set(key, d);
  }

  const next: KnownUser = { devices: { ...(known?.devices ?? {}) } };
  for (const d of trusted.values()) {
    next.devices[d.id] = { publicKey: hex(d.publicKey), signingKey: d.signingKey ? hex(d.signingKey) : null };
  }
  const list = listed.filter((d) => trusted.has(d.id));
  return {
    trusted: list,
    known: next,
    added: fromScratch ? [] : list.filter((d) => !known.devices[d.id]),
    unverified: listed.filter((d) => !trusted.has(d.id)),
  };
}

// What this installation remembers, per signed-in user, in local storage.

export type DeviceNoticeKind = "added" | "unverified";

export interface DeviceNotice {
  id: string;
  userId: string;
  deviceId: string;
  kind: DeviceNoticeKind;
  name: string;
  platform: string;
  /** ISO time it was noticed. */
  at: string;
}

interface TrustFile {
  users: Record<string, KnownUser>;
  notices: DeviceNotice[];
}

const noticeLimit = 200;
export const trustFileKey = (me: string) => `quorvin.device_trust.${me}`;

function readFile(me: string): TrustFile {
  try {
    const text = window.localStorage.getItem(trustFileKey(me));
    const parsed = text ? (JSON.parse(text) as Partial<TrustFile>) : {};
    return {
      users: parsed.users && typeof parsed.users === "object" ? parsed.users : {},
      notices: Array.isArray(parsed.notices) ? parsed.notices : [],
    };
  } catch {
    return { users: {}, notices: [] };
  }
}

function writeFile(me: string, file: TrustFile): void {
  try {
    window.localStorage.setItem(trustFileKey(me), JSON.stringify(file));
  } catch (err) {
    console.warn("device trust: could not remember the devices seen", err);
  }
}

const listeners = new Set<() => void>();

/** Called after every change of what this installation trusts or notices; gives the unsubscribe. */
export function onDeviceTrustChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function announce(): void {
  for (const listener of [...listeners]) listener();
}

/** The notices so far, newest last. */
export function deviceNotices(me: string): DeviceNotice[] {
  return readFile(me).notices;
}

function recordVerdict(file: TrustFile, userId: string, verdict: TrustVerdict): boolean {
  const before = JSON.stringify(file.users[userId] ?? null);
  file.users[userId] = verdict.known;
  let changed = before !== JSON.stringify(verdict.known);
  const trustedIds = new Set(verdict.trusted.map((d) => d.id));
  // An unverified device that became trusted is no longer a warning.
  const kept = file.notices.filter(
    (n) => !(n.kind === "unverified" && n.userId === userId && trustedIds.has(n.deviceId)),
  );
  if (kept.length !== file.notices.length) changed = true;
  file.notices = kept;
  const at = new Date().toISOString();
  const add = (kind: DeviceNoticeKind, d: DeviceIdentity) => {
    const id = `${kind}:${userId}:${d.id}`;
    if (file.notices.some((n) => n.id === id)) return;
    file.notices.push({ id, userId, deviceId: d.id, kind, name: d.name, platform: d.platform, at });
    changed = true;
  };
  for (const d of verdict.added) add("added", d);
  for (const d of verdict.unverified) add("unverified", d);
  if (file.notices.length > noticeLimit) file.notices = file.notices.slice(-noticeLimit);
  return changed;
}

export interface TrustViewer {
  userId: string;
  deviceId: string;
}

/** Judges the listed devices of each user for the viewer and remembers the verdicts. */
export function judgeAndRemember(
  viewer: TrustViewer,
  listed: readonly DeviceIdentity[],
  userIds: readonly string[],
) {
  const file = readFile(viewer.userId);
  const verdicts = new Map<string, TrustVerdict>();
  let changed = false;
  for (const userId of new Set(userIds)) {
    const own = userId === viewer.userId;
    const verdict = judgeDevices(
      listed.filter((d) => d.userId === userId),
      file.users[userId] ?? null,
      own ? viewer.deviceId : null,
    );
    verdicts.set(userId, verdict);
    if (recordVerdict(file, userId, verdict)) changed = true;
  }
  if (changed) {
    writeFile(viewer.userId, file);
    announce();
  }
  return verdicts;
}

/** Every device of these users, with what was signed for it. */
export async function listIdentities(
  client: SupabaseClient,
  userIds: readonly string[],
): Promise<DeviceIdentity[]> {
  if (userIds.length === 0) return [];
  const { data, error } = await client
    .from("devices")
    .select(identityColumns)
    .in("user_id", [...new Set(userIds)])
    .returns<IdentityRow[]>();
  if (error) throw error;
  return data.map(identityFromRow);
}

/** The devices of these users that the viewer wraps keys for. */
export async function trustedDevicesOf(
  client: SupabaseClient,
  viewer: TrustViewer,
  userIds: readonly string[],
): Promise<DeviceIdentity[]> {
  const verdicts = judgeAndRemember(viewer, await listIdentities(client, userIds), userIds);
  return [...verdicts.values()].flatMap((v) => v.trusted);
}

/**
 * Remembers a device this installation has just become (registered or restored), so that the
 * first look at its own user does not take up whatever else the server lists.
 */
export function rememberOwnDevice(
  viewer: TrustViewer,
  device: { publicKey: Uint8Array; signingKey: Uint8Array | null },
): void {
  const file = readFile(viewer.userId);
  const own = file.users[viewer.userId] ?? { devices: {} };
  own.devices[viewer.deviceId] = {
    publicKey: bytesToHex(device.publicKey),
    signingKey: device.signingKey ? bytesToHex(device.signingKey) : null,
  };
  file.users[viewer.userId] = own;
  writeFile(viewer.userId, file);
  announce();
}
