import { addGroupMember, createGroup } from "./lib/conversations";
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
// has no screen yet (conversation keys before messages exist) and read what no screen shows.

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

async function befriend(userId: string): Promise<void> {
  const { error } = await supabaseClient.rpc("send_friend_request", { target_user_id: userId });
  if (error) throw error;
}

const hooks = {
  createGroup: (name: string, memberUserIds: string[]) =>
    createGroup({ client: supabaseClient, name, memberUserIds }),
  addMembers: async (conversationId: string, userIds: string[]) => {
    for (const userId of userIds) await addGroupMember(supabaseClient, conversationId, userId);
  },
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
