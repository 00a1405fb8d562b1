import type { SupabaseClient } from "@supabase/supabase-js";
import {
  acceptedMemberDevices,
  readActiveKeyVersion,
  shareConvKeyToDevice,
  withConvKeyLock,
  type KeyIdentity,
} from "./convKeys";
import { ensureSigningKey, fetchOwnDevice, loadDevicePrivateKey } from "../devices/devices";
import { trustedDevicesOf } from "../devices/deviceTrust";
import { openNamedChannel } from "../realtime/namedChannels";
import { secretStore as defaultSecretStore, type SecretStore } from "../secretStore";
import { supabaseClient } from "../backend/supabaseClient";

// keySync: repairs missing wrapped keys in the background. Once per page and (user, device) it
// walks the user's conversations and shares the active key with every trusted member device that
// lacks it, or whose wrap its recipient reported broken; afterwards it shares with each trusted
// device registered later, with each member accepted later and with each recipient that reports
// its wrap broken. Devices this installation does not trust get nothing (see deviceTrust).
// It never throws to its caller; failures are logged with the prefix "keySync: ".

const gapFillDone = new Set<string>();

/** What the gap fill may skip silently: refusals and duplicates another device got to first. */
export function isIgnorableShareError(err: unknown): boolean {
  if (err === null || typeof err !== "object") return false;
  const e = err as { status?: unknown; code?: unknown; message?: unknown; details?: unknown };
  if (e.status === 403) return true;
  const code = e.code === undefined || e.code === null ? "" : String(e.code);
  if (code === "42501" || code === "23505") return true;
  const text = `${typeof e.message === "string" ? e.message : ""} ${typeof e.details === "string" ? e.details : ""}`;
  return ["row-level security", "does not have it yet", "Forbidden"].some((marker) => text.includes(marker));
}

async function ownAcceptedConversations(client: SupabaseClient, userId: string): Promise<string[]> {
  const { data, error } = await client
    .from("conversation_members")
    .select("conversation_id")
    .eq("user_id", userId)
    .eq("accepted", true)
    .returns<{ conversation_id: string }[]>();
  if (error) {
    console.warn("keySync: own-member lookup failed", error);
    return [];
  }
  return data.map((r) => r.conversation_id);
}

/**
 * Shares the active key of one conversation with each accepted member's device that lacks it,
 * under the conversation's key lock so that a bootstrap on this page is either seen or not begun.
 */
function syncConversation(client: SupabaseClient, convId: string, identity: KeyIdentity): Promise<void> {
  return withConvKeyLock(convId, () => syncConversationLocked(client, convId, identity));
}

async function syncConversationLocked(
  client: SupabaseClient,
  convId: string,
  identity: KeyIdentity,
): Promise<void> {
  let version = 1;
  try {
    version = await readActiveKeyVersion(client, convId);
  } catch (err) {
    console.warn("keySync: active key version lookup failed", err);
  }
  let devices;
  try {
    devices = await acceptedMemberDevices(client, convId, identity);
  } catch (err) {
    console.warn("keySync: members lookup failed", err);
    return;
  }
  if (devices.length === 0) return;
  const { data: existing, error } = await client
    .from("conversation_keys")
    .select("recipient_device_id, broken_at")
    .eq("conversation_id", convId)
    .eq("key_version", version)
    .returns<{ recipient_device_id: string; broken_at: string | null }[]>();
  if (error) console.warn("keySync: existing keys lookup failed", error);
  // A wrap its recipient could not open counts as missing.
  const holders = new Set((existing ?? []).filter((r) => !r.broken_at).map((r) => r.recipient_device_id));
  for (const device of devices) {
    if (holders.has(device.id) || device.id === identity.deviceId) continue;
    try {
      await shareConvKeyToDevice(client, convId, device.id, device.publicKey, identity);
    } catch (err) {
      if (!isIgnorableShareError(err)) {
        console.warn("keySync: shareConvKeyToDevice gap-fill failed", { convId, recipient: device.id, err });
      }
    }
  }
}

async function gapFill(client: SupabaseClient, identity: KeyIdentity): Promise<void> {
  for (const convId of await ownAcceptedConversations(client, identity.userId)) {
    try {
      await syncConversation(client, convId, identity);
    } catch (err) {
      console.warn("keySync: conv gap sync failed", { convId, err });
    }
  }
}

/**
 * Shares the active keys of the conversations this user has in common with a device's owner, if
 * this installation trusts that device; an untrusted one only becomes a notice. Also the hand-over
 * after this user approved one of their own devices.
 */
export async function shareWithNewDevice(
  client: SupabaseClient,
  identity: KeyIdentity,
  device: { id: string; userId: string },
): Promise<void> {
  const trusted = (await trustedDevicesOf(client, identity, [device.userId])).find((d) => d.id === device.id);
  if (!trusted) return;
  const mine = await ownAcceptedConversations(client, identity.userId);
  const { data, error } = await client
    .from("conversation_members")
    .select("conversation_id")
    .eq("user_id", device.userId)
    .returns<{ conversation_id: string }[]>();
  if (error) {
    console.warn("keySync: peer-member lookup failed", error);
    return;
  }
  const theirs = new Set(data.map((r) => r.conversation_id));
  const common = mine.filter((c) => theirs.has(c));
  for (const convId of common) {
    try {
      await shareConvKeyToDevice(client, convId, device.id, trusted.publicKey, identity);
    } catch (err) {
      console.warn("keySync: shareConvKeyToDevice failed", { convId, err });
    }
  }
}

interface Row {
  [column: string]: unknown;
}

const text = (value: unknown): string | null =>
  typeof value === "string" && value.length > 0 ? value : null;

/**
 * Starts key repair for this device; the stop function ends it. Called by the signed-in frame
 * whenever both ids are known.
 */
export function startKeySync(
  userId: string,
  deviceId: string,
  deps: { client?: SupabaseClient; secretStore?: SecretStore } = {},
): () => void {
  const client = deps.client ?? supabaseClient;
  const store = deps.secretStore ?? defaultSecretStore;
  let stopped = false;
  let identity: KeyIdentity | null = null;
  // One piece of work at a time, so a realtime event and the gap fill do not race each other.
  let queue: Promise<void> = Promise.resolve();
  const enqueue = (work: (id: KeyIdentity) => Promise<void>, failure: string) => {
    queue = queue.then(async () => {
      if (stopped || !identity) return;
      try {
        await work(identity);
      } catch (err) {
        console.warn(failure, err);
      }
    });
  };

  void loadDevicePrivateKey(store, userId, deviceId).then((privateKey) => {
    if (stopped || !privateKey) return;
    identity = { userId, deviceId, privateKey };
    // A device from before signing keys takes one up before it shares anything.
    enqueue(async () => {
      const own = await fetchOwnDevice(client, userId, deviceId);
      if (own) await ensureSigningKey(client, store, userId, own);
    }, "keySync: signing key set-up failed");
    const pair = `${userId}:${deviceId}`;
    if (gapFillDone.has(pair)) return;
    gapFillDone.add(pair);
    enqueue((id) => gapFill(client, id), "keySync: gap fill failed");
  });

  const onDevice = (row: Row) => {
    const id = text(row.id);
    const owner = text(row.user_id);
    const publicKey = text(row.public_key);
    if (stopped || !id || !owner || !publicKey) return;
    if (id === deviceId && owner === userId) return;
    if (!identity) return;
    enqueue(
      (me) => shareWithNewDevice(client, me, { id, userId: owner }),
      "keySync: new-device share failed",
    );
  };

  // A recipient that could not open its wrap asks for it again.
  const onKeyChange = (row: Row) => {
    const convId = text(row.conversation_id);
    if (stopped || !identity || !convId || !text(row.broken_at)) return;
    if (row.recipient_device_id === deviceId) return;
    enqueue((me) => syncConversation(client, convId, me), "keySync: broken key repair failed");
  };

  // A member accepted after the key was made gets it from whichever holder hears of it first.
  const onMember = (row: Row) => {
    const convId = text(row.conversation_id);
    if (stopped || !identity || !convId || row.accepted !== true) return;
    enqueue((me) => syncConversation(client, convId, me), "keySync: member share failed");
  };

  const channel = openNamedChannel(client, `device-key-sync:${deviceId}`, (ch) =>
    ch
      .on("postgres_changes", { event: "INSERT", schema: "public", table: "devices" }, (payload) =>
        onDevice(payload.new as Row),
      )
      .on(
        "postgres_changes",
        { event: "INSERT", schema: "public", table: "conversation_members" },
        (payload) => onMember(payload.new as Row),
      )
      .on(
        "postgres_changes",
        { event: "UPDATE", schema: "public", table: "conversation_members" },
        (payload) => onMember(payload.new as Row),
      )
      .on("postgres_changes", { event: "UPDATE", schema: "public", table: "conversation_keys" }, (payload) =>
        onKeyChange(payload.new as Row),
      )
      .subscribe(),
  );

  return () => {
    stopped = true;
    channel.close();
    // Work already running keeps the key until it ends.
    void queue.then(() => identity?.privateKey.fill(0));
  };
}

/** Forgets which pairs had their gap fill; for tests. */
export function resetKeySyncRuns(): void {
  gapFillDone.clear();
}
