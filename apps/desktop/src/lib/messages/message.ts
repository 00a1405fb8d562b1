// A message as the page holds it. Rows of the backend carry ciphertext, nonce and key version;
// messages read from the local cache carry only the plaintext.

export interface Message {
  id: string;
  conversationId: string;
  senderId: string;
  senderDeviceId: string | null;
  replyToId: string | null;
  editedAt: string | null;
  deletedAt: string | null;
  /** ISO text as the backend gives it. */
  createdAt: string;
  ciphertext?: Uint8Array;
  nonce?: Uint8Array;
  keyVersion?: number;
  /** Null when it cannot be decrypted; absent before decryption. */
  plaintext?: string | null;
}

/** The columns of every read of the messages table, in this order. */
export const messageColumns =
  "id, conversation_id, sender_id, sender_device_id, reply_to_id, edited_at, deleted_at, created_at, ciphertext, nonce, key_version";

export interface MessageRow {
  id: string;
  conversation_id: string;
  sender_id: string;
  sender_device_id: string | null;
  reply_to_id: string | null;
  edited_at: string | null;
  deleted_at: string | null;
  created_at: string;
  ciphertext: string;
  nonce: string;
  key_version: number;
}
