import type { SupabaseClient } from "@supabase/supabase-js";
import { describeFile, recordFiles, uploadFiles, type UploadProgress } from "../attachments/attachments";
import type { Message } from "./message";
import { sendMessage } from "./messageCrypto";
import { serializeMessagePayload } from "./payload";

// A message with files: every file is checked, measured, sealed and uploaded in order, then the
// message goes out with their handles, then each file's row is written. Unlike a text, such a send
// is never queued: a failure reaches the caller, and objects already uploaded stay in the bucket.

export interface SendWithFilesOptions {
  client: SupabaseClient;
  conversationId: string;
  text: string;
  files: readonly File[];
  replyToId: string | null;
  senderUserId: string;
  senderDeviceId: string;
  senderPrivateKey: Uint8Array;
  onProgress?: (progress: UploadProgress) => void;
}

/** The sent message with the plaintext its payload holds. */
export async function sendMessageWithFiles(options: SendWithFilesOptions): Promise<Message> {
  const { client, conversationId, text } = options;
  const described = [];
  // Every size is checked before the first upload, so an oversized file sends nothing at all.
  for (const file of options.files) described.push(await describeFile(file));
  const uploads = await uploadFiles(client, conversationId, described, options.onProgress);
  const handles = uploads.map((u) => u.handle);
  const message = await sendMessage({
    client,
    conversationId,
    plaintext: text,
    senderUserId: options.senderUserId,
    senderDeviceId: options.senderDeviceId,
    senderPrivateKey: options.senderPrivateKey,
    attachmentHandles: handles,
    replyToId: options.replyToId,
  });
  await recordFiles(client, message.id, uploads);
  return { ...message, plaintext: serializeMessagePayload({ v: 1, text, attachments: handles }) };
}
