import type { SupabaseClient } from "@supabase/supabase-js";
import { getActiveConvKey, getConvKeyForVersion } from "../keys/convKeys";
import { decryptSecretbox, encryptSecretbox } from "../crypto/backend";
import { utf8Decode, utf8Encode } from "../crypto/encoding";
import { fromPgHex, toPgHex } from "../backend/pgBytes";
import { messageColumns, type Message, type MessageRow } from "./message";
import { serializeMessagePayload, type AttachmentHandle } from "./payload";

// The four operations on the messages table and the batch decryption that turns rows into
// readable messages. The backend holds only ciphertext; keys come from the conversation keys.

export type { Message } from "./message";

export interface DecryptItem {
  id: string;
  ciphertext: Uint8Array;
  nonce: Uint8Array;
  key: Uint8Array;
}

export interface DecryptResult {
  id: string;
  plaintext: string | null;
}

/** Opens a batch elsewhere (the decrypt worker); one result per item it could answer. */
export type AeadBatchDelegate = (items: DecryptItem[]) => Promise<DecryptResult[]>;

/** A row of the messages table as the page holds it; byte columns must be hex literals. */
export function messageFromRow(row: MessageRow): Message {
  return {
    id: row.id,
    conversationId: row.conversation_id,
    senderId: row.sender_id,
    senderDeviceId: row.sender_device_id,
    replyToId: row.reply_to_id,
    editedAt: row.edited_at,
    deletedAt: row.deleted_at,
    createdAt: row.created_at,
    ciphertext: fromPgHex(row.ciphertext),
    nonce: fromPgHex(row.nonce),
    keyVersion: row.key_version,
  };
}

export interface SendMessageOptions {
  client: SupabaseClient;
  conversationId: string;
  plaintext: string;
  senderUserId: string;
  senderDeviceId: string;
  senderPrivateKey: Uint8Array;
  attachmentHandles?: AttachmentHandle[];
  replyToId?: string | null;
}

/** Seals and inserts one message; the caller attaches the plaintext it already knows. */
export async function sendMessage(options: SendMessageOptions): Promise<Message> {
  const { client, conversationId, plaintext, senderUserId, senderDeviceId, senderPrivateKey } = options;
  const { key, keyVersion } = await getActiveConvKey(client, conversationId, {
    userId: senderUserId,
    deviceId: senderDeviceId,
    privateKey: senderPrivateKey,
  });
  const handles = options.attachmentHandles ?? [];
  const payload =
    handles.length === 0
      ? plaintext
      : serializeMessagePayload({ v: 1, text: plaintext, attachments: handles });
  const sealed = encryptSecretbox(utf8Encode(payload), key);
  const row: Record<string, unknown> = {
    conversation_id: conversationId,
    sender_id: senderUserId,
    sender_device_id: senderDeviceId,
    ciphertext: toPgHex(sealed.ciphertext),
    nonce: toPgHex(sealed.nonce),
    key_version: keyVersion,
  };
  if (options.replyToId) row.reply_to_id = options.replyToId;
  const { data, error } = await client
    .from("messages")
    .insert(row)
    .select(messageColumns)
    .single<MessageRow>();
  if (error) throw error;
  return messageFromRow(data);
}

/** The newest `limit` messages of a conversation, oldest first, deleted ones included. */
export async function fetchMessages(
  client: SupabaseClient,
  conversationId: string,
  limit = 100,
): Promise<Message[]> {
  const { data, error } = await client
    .from("messages")
    .select(messageColumns)
    .eq("conversation_id", conversationId)
    .order("created_at", { ascending: false })
    .limit(limit)
    .returns<MessageRow[]>();
  if (error) throw error;
  return data.map(messageFromRow).reverse();
}

/** One message by id; null while the backend does not show it yet. */
export async function fetchMessage(client: SupabaseClient, messageId: string): Promise<Message | null> {
  const { data, error } = await client
    .from("messages")
    .select(messageColumns)
    .eq("id", messageId)
    .maybeSingle<MessageRow>();
  if (error) throw error;
  return data ? messageFromRow(data) : null;
}

export interface EditMessageOptions {
  client: SupabaseClient;
  conversationId: string;
  messageId: string;
  /** The whole new plaintext, sealed as it is. */
  newPlaintext: string;
  senderUserId: string;
  senderDeviceId: string;
  senderPrivateKey: Uint8Array;
}

/** Seals the new plaintext under the conversation's active key version, which may be newer. */
export async function editMessage(options: EditMessageOptions): Promise<void> {
  const { client, conversationId, messageId, newPlaintext } = options;
  const { key, keyVersion } = await getActiveConvKey(client, conversationId, {
    userId: options.senderUserId,
    deviceId: options.senderDeviceId,
    privateKey: options.senderPrivateKey,
  });
  const sealed = encryptSecretbox(utf8Encode(newPlaintext), key);
  const { error } = await client
    .from("messages")
    .update({
      ciphertext: toPgHex(sealed.ciphertext),
      nonce: toPgHex(sealed.nonce),
      key_version: keyVersion,
      edited_at: new Date().toISOString(),
    })
    .eq("id", messageId);
  if (error) throw error;
}

/** Marks a message deleted; its ciphertext stays on the backend. */
export async function softDeleteMessage(client: SupabaseClient, messageId: string): Promise<void> {
  const { error } = await client
    .from("messages")
    .update({ deleted_at: new Date().toISOString() })
    .eq("id", messageId);
  if (error) throw error;
}

export interface DecryptMessagesOptions {
  client: SupabaseClient;
  messages: readonly Message[];
  ownDeviceId: string;
  ownPrivateKey: Uint8Array;
  aeadBatchDelegate?: AeadBatchDelegate;
}

function openInline(item: DecryptItem): string | null {
  try {
    return utf8Decode(decryptSecretbox(item.ciphertext, item.nonce, item.key));
  } catch {
    return null;
  }
}

/**
 * The messages with their plaintext, null where this device holds no key or the box does not
 * open. One key lookup per conversation and key version, one after the other; a failed lookup
 * fails the whole call.
 */
export async function decryptMessages(options: DecryptMessagesOptions): Promise<Message[]> {
  const { client, messages, ownDeviceId, ownPrivateKey, aeadBatchDelegate } = options;
  const keys = new Map<string, Uint8Array | null>();
  const keyOf = (m: Message) => keys.get(`${m.conversationId}@${m.keyVersion ?? 1}`) ?? null;
  for (const message of messages) {
    const version = message.keyVersion ?? 1;
    const slot = `${message.conversationId}@${version}`;
    if (keys.has(slot)) continue;
    const convKey = await getConvKeyForVersion(
      client,
      message.conversationId,
      ownDeviceId,
      ownPrivateKey,
      version,
    );
    keys.set(slot, convKey ? convKey.key : null);
  }

  const items: DecryptItem[] = [];
  for (const message of messages) {
    const key = keyOf(message);
    if (key && message.ciphertext && message.nonce) {
      items.push({ id: message.id, ciphertext: message.ciphertext, nonce: message.nonce, key });
    }
  }

  const plaintexts = new Map<string, string | null>();
  if (aeadBatchDelegate) {
    if (items.length > 0) {
      for (const result of await aeadBatchDelegate(items)) plaintexts.set(result.id, result.plaintext);
    }
  } else {
    for (const item of items) plaintexts.set(item.id, openInline(item));
  }
  return messages.map((message) => ({ ...message, plaintext: plaintexts.get(message.id) ?? null }));
}
