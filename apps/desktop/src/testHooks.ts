import {
  bootstrapConvKey,
  getActiveConvKey,
  getConvKeyForVersion,
  shareConvKeyToDevice,
  type KeyIdentity,
} from "./lib/convKeys";
import { getCryptoBackend } from "./lib/crypto/backend";
import { bytesToHex } from "./lib/crypto/encoding";
import { nativeCryptoOps, pwhashPage } from "./lib/crypto/nativeCryptoOps";
import { currentDeviceIdKey, loadDevicePrivateKey } from "./lib/devices";
import { sendNotification } from "./lib/osNotify";
import { secretStore } from "./lib/secretStore";
import { supabaseClient } from "./lib/supabaseClient";
import { updateTrayUnread } from "./lib/trayUnread";

// Test builds only: the client's own functions, for browser and desktop tests that drive what
// has no screen yet (conversation keys before the chat list exists) and read what no screen shows.

async function identity(): Promise<KeyIdentity> {
  const { data } = await supabaseClient.auth.getSession();
  const userId = data.session?.user.id;
  if (!userId) throw new Error("not signed in");
  const deviceId = window.localStorage.getItem(currentDeviceIdKey(userId));
  if (!deviceId) throw new Error("no device registered here");
  const privateKey = await loadDevicePrivateKey(secretStore, userId, deviceId);
  if (!privateKey) throw new Error("no private key here");
  return { userId, deviceId, privateKey };
}

/** A group with its creator as administrator and the others as accepted members (as the chat list makes them). */
async function createGroup(name: string, memberUserIds: string[]): Promise<string> {
  const { data: userData } = await supabaseClient.auth.getUser();
  const me = userData.user?.id;
  if (!me) throw new Error("not signed in");
  const { data, error } = await supabaseClient
    .from("conversations")
    .insert({ type: "group", name, created_by: me })
    .select("id")
    .single<{ id: string }>();
  if (error) throw error;
  const { error: ownError } = await supabaseClient
    .from("conversation_members")
    .insert({ conversation_id: data.id, user_id: me, role: "admin", accepted: true });
  if (ownError) throw ownError;
  const others = [...new Set(memberUserIds)].filter((id) => id !== me);
  if (others.length > 0) await addMembers(data.id, others);
  return data.id;
}

async function addMembers(conversationId: string, userIds: string[]): Promise<void> {
  const { error } = await supabaseClient
    .from("conversation_members")
    .insert(
      userIds.map((user_id) => ({
        conversation_id: conversationId,
        user_id,
        role: "member",
        accepted: true,
      })),
    );
  if (error) throw error;
}

async function befriend(userId: string): Promise<void> {
  const { error } = await supabaseClient.rpc("send_friend_request", { target_user_id: userId });
  if (error) throw error;
}

const hooks = {
  createGroup,
  addMembers,
  befriend,
  supabase: supabaseClient,
  identity,
  hex: bytesToHex,
  publicKeyOf: (privateKey: Uint8Array) => getCryptoBackend().publicKeyOf(privateKey),
  convKeys: { getActiveConvKey, getConvKeyForVersion, bootstrapConvKey, shareConvKeyToDevice },
  secretStore,
  nativeCryptoOps,
  pwhashPage,
  sendNotification,
  updateTrayUnread,
};

declare global {
  interface Window {
    __quorvinTest?: typeof hooks;
  }
}

window.__quorvinTest = hooks;
