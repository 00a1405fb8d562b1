import { createClient } from "@supabase/supabase-js";
import { downloadAndDecryptAttachment, recordFiles, uploadFiles } from "./lib/attachments/attachments";
import { addGroupMember, createGroup } from "./lib/conversations/conversations";
import {
  bootstrapConvKey,
  getActiveConvKey,
  getConvKeyForVersion,
  shareConvKeyToDevice,
  type KeyIdentity,
} from "./lib/keys/convKeys";
import { getCryptoBackend } from "./lib/crypto/backend";
import { wrapConvKey } from "./lib/keys/keyWrap";
import { base64ToBytes, bytesToBase64, bytesToHex } from "./lib/crypto/encoding";
import { decryptMessages, fetchMessages, sendMessage } from "./lib/messages/messageCrypto";
import type { AttachmentHandle } from "./lib/messages/payload";
import { nativeCryptoOps, pwhashPage } from "./lib/crypto/nativeCryptoOps";
import { pwhashWith } from "./lib/crypto/pwhashPage";
import { readySodium } from "./lib/crypto/sodium";
import { decryptBatch, isDecryptWorkerInline } from "./lib/messages/decryptWorkerClient";
import { currentDeviceIdKey, loadDevicePrivateKey, registerCurrentDevice } from "./lib/devices/devices";
import { sendNotification } from "./lib/system/osNotify";
import { secretStore } from "./lib/secretStore";
import { createFileVaultStore, forgetOpenVault } from "./lib/secretStore/fileVault";
import { invoke } from "./lib/shell";
import { Database, type SqlValue } from "./lib/shell/plugins/sql";
import { cacheDatabaseName } from "./lib/messages/messageCache";
import { supabaseClient } from "./lib/backend/supabaseClient";
import { backendConfig } from "./lib/backend/config";
import { updateTrayUnread } from "./lib/system/trayUnread";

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

// Files cross page.evaluate as base64.
type PageFile = { base64: string; mimeType: string };
const filesToSend = (files: PageFile[]) =>
  files.map((f) => {
    const bytes = base64ToBytes(f.base64);
    return {
      blob: new Blob([bytes as BlobPart], { type: f.mimeType }),
      mimeType: f.mimeType,
      sizeBytes: bytes.length,
    };
  });

const attachments = {
  upload: async (conversationId: string, files: PageFile[]) =>
    (await uploadFiles(supabaseClient, conversationId, filesToSend(files))).map((u) => u.handle),
  download: async (handle: AttachmentHandle) => {
    const blob = await downloadAndDecryptAttachment({ client: supabaseClient, handle });
    return { base64: bytesToBase64(new Uint8Array(await blob.arrayBuffer())), mimeType: blob.type };
  },
};

// Messages as this device sends and reads them, for what the composer cannot send yet (files).
const messages = {
  send: async (conversationId: string, text: string, files: PageFile[]) => {
    const me = await identity();
    const uploads = await uploadFiles(supabaseClient, conversationId, filesToSend(files));
    const sent = await sendMessage({
      client: supabaseClient,
      conversationId,
      plaintext: text,
      senderUserId: me.userId,
      senderDeviceId: me.deviceId,
      senderPrivateKey: me.privateKey,
      attachmentHandles: uploads.map((u) => u.handle),
    });
    await recordFiles(supabaseClient, sent.id, uploads);
    return sent.id;
  },
  read: async (conversationId: string) => {
    const me = await identity();
    const rows = await fetchMessages(supabaseClient, conversationId);
    const opened = await decryptMessages({
      client: supabaseClient,
      messages: rows,
      ownDeviceId: me.deviceId,
      ownPrivateKey: me.privateKey,
    });
    return opened.map((m) => ({ id: m.id, plaintext: m.plaintext, keyVersion: m.keyVersion }));
  },
};

const now = () => performance.now();

/** Times one vault open (the file exists) with the native command's hash or the page's. */
async function vaultOpenMs(userId: string, hash: "native" | "page"): Promise<number> {
  forgetOpenVault();
  const store = createFileVaultStore(userId, hash === "native" ? nativeCryptoOps.pwhash : pwhashPage);
  const started = now();
  await store.getSecret("__probe");
  return now() - started;
}

/** Times the "moderate" hash alone: the native command, the page's worker, or the page's own thread. */
async function pwhashMs(path: "native" | "worker" | "inline"): Promise<number> {
  const request = {
    password: "bench",
    salt: new Uint8Array(16).fill(5),
    outLen: 32,
    preset: "moderate" as const,
  };
  const started = now();
  if (path === "native")
    await invoke("crypto_pwhash", {
      args: { password: "bench", saltB64: "BQUFBQUFBQUFBQUFBQUFBQ==", outLen: 32, preset: "moderate" },
    });
  else if (path === "worker") await pwhashPage(request);
  else pwhashWith(await readySodium(), request);
  return now() - started;
}

const hooks = {
  attachments,
  messages,
  registerCurrentDevice: (userId: string, name: string) => registerCurrentDevice({ userId, name }),
  vaultOpenMs,
  pwhashMs,
  createGroup: (name: string, memberUserIds: string[]) =>
    createGroup({ client: supabaseClient, name, memberUserIds }),
  addMembers: async (conversationId: string, userIds: string[]) => {
    for (const userId of userIds) await addGroupMember(supabaseClient, conversationId, userId);
  },
  befriend,
  /** Sends texts to a conversation as the signed-in user, encrypted, one after the other. */
  sendTexts: async (conversationId: string, texts: string[]) => {
    const me = await identity();
    for (const plaintext of texts) {
      await sendMessage({
        client: supabaseClient,
        conversationId,
        plaintext,
        senderUserId: me.userId,
        senderDeviceId: me.deviceId,
        senderPrivateKey: me.privateKey,
      });
    }
  },
  supabase: supabaseClient,
  /** A backend client of its own with the page's session and nothing of the page on it (floors). */
  bareClient: async () => {
    const { data } = await supabaseClient.auth.getSession();
    const token = data.session?.access_token;
    if (!token) throw new Error("not signed in");
    const client = createClient(backendConfig.supabaseUrl, backendConfig.supabaseAnonKey, {
      auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
      global: { headers: { Authorization: `Bearer ${token}` } },
    });
    await client.realtime.setAuth(token);
    return client;
  },
  identity,
  hex: bytesToHex,
  publicKeyOf: (privateKey: Uint8Array) => getCryptoBackend().publicKeyOf(privateKey),
  convKeys: { getActiveConvKey, getConvKeyForVersion, bootstrapConvKey, shareConvKeyToDevice },
  /** Wraps a key as a client does, for tests that play a member who hands out keys its own way. */
  wrapConvKey,
  randomBytes: (n: number) => getCryptoBackend().randomBytes(n),
  secretStore,
  decryptBatch,
  decryptWorkerInline: isDecryptWorkerInline,
  sodium: readySodium,
  nativeCryptoOps,
  pwhashPage,
  sendNotification,
  updateTrayUnread,
  /** Rows of the desktop program's message cache, through its own connection. */
  cacheSelect: async (query: string, values: SqlValue[] = []) =>
    (await Database.load(cacheDatabaseName)).select(query, values),
};

declare global {
  interface Window {
    __quorvinTest?: typeof hooks;
  }
}

window.__quorvinTest = hooks;
