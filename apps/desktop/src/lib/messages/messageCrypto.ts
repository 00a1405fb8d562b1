import type { SupabaseClient } from "@supabase/supabase-js";
import {
  getActiveConvKey,
  getConvKeyForVersion,
  getSendingConvKey,
  isStaleKeyVersion,
} from "../keys/convKeys";
import { encryptAeadMarked, getCryptoBackend } from "../crypto/backend";
import { utf8Encode } from "../crypto/encoding";
import { decodeBytea, fromPgHex, toPgHex } from "../backend/pgBytes";
import { messageColumns, type Message, type MessageRow } from "./message";
import {
  messageBinding,
  messageMark,
  openMessage,
  type DecryptItem,
  type DecryptResult,
  type MessageBindingFields,
  type MessageOpeners,
} from "./openBatch";
import { serializeMessagePayload, type AttachmentHandle } from "./payload";

// The four operations on the messages table and the batch decryption that turns rows into
// readable messages. The backend holds only ciphertext; keys come from the conversation keys.
// Every message is sealed bound to its conversation, sender, sender device and key version
// (openBatch.ts), so its ciphertext reads only in the row it was written for; attachment keys
// travel inside that sealed payload and are bound with it.

export type { Message } from "./message";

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

/** A timestamp's PostgreSQL text in the REST API's form: "T" between date and time, "+00:00". */
export function restTimestamp(text: string): string {
  const m = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}:\d{2}(?:\.\d+)?)([+-]\d{2})(?::?(\d{2}))?$/.exec(text);
  return m ? `${m[1]}T${m[2]}${m[3]}:${m[4] ?? "00"}` : text;
}

/**
 * A new row as a change event carries it, held as a row read over REST is; null when a column
 * is missing or not of its kind (the row is then read from the table instead).
 */
export function messageFromChange(row: Record<string, unknown>): Message | null {
  const columns = messageColumns.split(", ");
  if (!columns.every((c) => c in row)) return null;
  const text = (k: string) => (typeof row[k] === "string" && row[k] !== "" ? (row[k] as string) : null);
  const textOrNull = (k: string) => (row[k] === null ? null : text(k));
  const stampOrNull = (k: string) => {
    const value = textOrNull(k);
    return value === null ? null : restTimestamp(value);
  };
  const id = text("id");
  const conversationId = text("conversation_id");
  const senderId = text("sender_id");
  const createdAt = text("created_at");
  const ciphertext = text("ciphertext");
  const nonce = text("nonce");
  const keyVersion = row.key_version;
  if (!id || !conversationId || !senderId || !createdAt || !ciphertext || !nonce) return null;
  if (typeof keyVersion !== "number" || !Number.isInteger(keyVersion)) return null;
  const optional = ["sender_device_id", "reply_to_id", "edited_at", "deleted_at"] as const;
  if (optional.some((k) => row[k] !== null && text(k) === null)) return null;
  try {
    return {
      id,
      conversationId,
      senderId,
      senderDeviceId: textOrNull("sender_device_id"),
      replyToId: textOrNull("reply_to_id"),
      editedAt: stampOrNull("edited_at"),
      deletedAt: stampOrNull("deleted_at"),
      createdAt: restTimestamp(createdAt),
      ciphertext: decodeBytea(ciphertext),
      nonce: decodeBytea(nonce),
      keyVersion,
    };
  } catch {
    return null;
  }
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

/** Seals a payload bound to its row: the mark, then XChaCha20-Poly1305 with the binding. */
export function sealMessage(
  plaintext: string,
  key: Uint8Array,
  binding: MessageBindingFields,
): { ciphertext: Uint8Array; nonce: Uint8Array } {
  return encryptAeadMarked(messageMark, utf8Encode(plaintext), messageBinding(binding), key);
}

/**
 * Seals and inserts one message; the caller attaches the plaintext it already knows. It goes out
 * under the key version last read as active; refused as stale, it is sealed again under the
 * version read anew and sent once more.
 */
export async function sendMessage(options: SendMessageOptions): Promise<Message> {
  const { client, conversationId, plaintext, senderUserId, senderDeviceId, senderPrivateKey } = options;
  const identity = { userId: senderUserId, deviceId: senderDeviceId, privateKey: senderPrivateKey };
  const handles = options.attachmentHandles ?? [];
  const payload =
    handles.length === 0
      ? plaintext
      : serializeMessagePayload({ v: 1, text: plaintext, attachments: handles });
  const attempt = async (fresh: boolean) => {
    const { key, keyVersion } = await getSendingConvKey(client, conversationId, identity, fresh);
    const sealed = sealMessage(payload, key, {
      conversationId,
      senderId: senderUserId,
      senderDeviceId,
      keyVersion,
    });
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
  };
  try {
    return await attempt(false);
  } catch (err) {
    if (!isStaleKeyVersion(err)) throw err;
    return attempt(true);
  }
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

/**
 * Seals the new plaintext under the conversation's active key version, which may be newer, bound
 * to the row as it stands: its sender device stays the one that first sent it, whichever of the
 * sender's devices edits.
 */
export async function editMessage(options: EditMessageOptions): Promise<void> {
  const { client, conversationId, messageId, newPlaintext } = options;
  const { key, keyVersion } = await getActiveConvKey(client, conversationId, {
    userId: options.senderUserId,
    deviceId: options.senderDeviceId,
    privateKey: options.senderPrivateKey,
  });
  const { data: row, error: rowError } = await client
    .from("messages")
    .select("sender_device_id")
    .eq("id", messageId)
    .maybeSingle<{ sender_device_id: string | null }>();
  if (rowError) throw rowError;
  // A row this user cannot read is not this user's to edit; the update below is refused then.
  const sealed = sealMessage(newPlaintext, key, {
    conversationId,
    senderId: options.senderUserId,
    senderDeviceId: row ? row.sender_device_id : options.senderDeviceId,
    keyVersion,
  });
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

const backendOpeners = (): MessageOpeners => {
  const b = getCryptoBackend();
  return {
    aeadDecrypt: (c, ad, n, k) => b.aeadDecrypt(c, ad, n, k),
    secretboxOpen: (c, n, k) => b.secretboxOpen(c, n, k),
  };
};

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
      items.push({
        id: message.id,
        ciphertext: message.ciphertext,
        nonce: message.nonce,
        key,
        binding: messageBinding({ ...message, keyVersion: message.keyVersion ?? 1 }),
      });
    }
  }

  const plaintexts = new Map<string, string | null>();
  if (aeadBatchDelegate) {
    if (items.length > 0) {
      for (const result of await aeadBatchDelegate(items)) plaintexts.set(result.id, result.plaintext);
    }
  } else {
    const openers = backendOpeners();
    for (const item of items) {
      plaintexts.set(item.id, openMessage(openers, item.ciphertext, item.nonce, item.key, item.binding));
    }
  }
  return messages.map((message) => ({ ...message, plaintext: plaintexts.get(message.id) ?? null }));
}
