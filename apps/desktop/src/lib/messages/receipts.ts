import type { SupabaseClient } from "@supabase/supabase-js";
import { selectIn } from "../conversations/conversations";

// Delivery and read marks. Every member marks others' messages delivered and read; whether a read
// mark is visible (show_read_receipts, both ways) is the backend's rule, not the page's.

export type DeliveryState = "sent" | "delivered" | "read";

type ReceiptTable = "message_deliveries" | "message_reads";

async function signedInUserId(client: SupabaseClient): Promise<string | null> {
  const { data, error } = await client.auth.getSession();
  if (error) throw error;
  return data.session?.user.id ?? null;
}

async function mark(client: SupabaseClient, table: ReceiptTable, messageIds: readonly string[]) {
  if (messageIds.length === 0) return;
  const userId = await signedInUserId(client);
  if (!userId) return;
  const { error } = await client.from(table).upsert(
    messageIds.map((id) => ({ message_id: id, user_id: userId })),
    { onConflict: "message_id,user_id", ignoreDuplicates: true },
  );
  if (error) throw error;
}

export const markDelivered = (client: SupabaseClient, messageIds: readonly string[]) =>
  mark(client, "message_deliveries", messageIds);

export const markMessagesRead = (client: SupabaseClient, messageIds: readonly string[]) =>
  mark(client, "message_reads", messageIds);

/** The ids among messageIds that the peer marked. */
export async function listPeerReceipts(
  client: SupabaseClient,
  table: ReceiptTable,
  messageIds: readonly string[],
  peerId: string,
): Promise<Set<string>> {
  const rows = await selectIn<{ message_id: string }>(messageIds, (chunk) =>
    client.from(table).select("message_id").eq("user_id", peerId).in("message_id", chunk),
  );
  return new Set(rows.map((r) => r.message_id));
}

/** Message id → the other members who marked it. */
export async function listGroupReceipts(
  client: SupabaseClient,
  table: ReceiptTable,
  messageIds: readonly string[],
  userId: string,
): Promise<Map<string, Set<string>>> {
  const time = table === "message_reads" ? "read_at" : "delivered_at";
  const rows = await selectIn<{ message_id: string; user_id: string }>(messageIds, (chunk) =>
    client.from(table).select(`message_id, user_id, ${time}`).neq("user_id", userId).in("message_id", chunk),
  );
  const byMessage = new Map<string, Set<string>>();
  for (const row of rows) {
    let users = byMessage.get(row.message_id);
    if (!users) byMessage.set(row.message_id, (users = new Set()));
    users.add(row.user_id);
  }
  return byMessage;
}

export interface DeliveryStateInput {
  messageId: string;
  isGroup: boolean;
  /** Members other than the user, accepted or not. */
  recipientCount: number;
  peerReadSet: ReadonlySet<string>;
  peerDeliveredSet: ReadonlySet<string>;
  groupRead: ReadonlyMap<string, ReadonlySet<string>>;
  groupDelivered: ReadonlyMap<string, ReadonlySet<string>>;
}

/** A group message is read only when every other member read it. */
export function deliveryStateFor(input: DeliveryStateInput): DeliveryState {
  const { messageId } = input;
  if (!input.isGroup) {
    if (input.peerReadSet.has(messageId)) return "read";
    return input.peerDeliveredSet.has(messageId) ? "delivered" : "sent";
  }
  if (input.recipientCount <= 0) return "sent";
  if ((input.groupRead.get(messageId)?.size ?? 0) >= input.recipientCount) return "read";
  if ((input.groupDelivered.get(messageId)?.size ?? 0) >= input.recipientCount) return "delivered";
  return "sent";
}

/** The newest own message the peer has read: the one that carries the "seen" mark. */
export function newestSeenId(
  ownIdsOldestFirst: readonly string[],
  peerReadSet: ReadonlySet<string>,
): string | null {
  for (let i = ownIdsOldestFirst.length - 1; i >= 0; i--) {
    const id = ownIdsOldestFirst[i] as string;
    if (peerReadSet.has(id)) return id;
  }
  return null;
}
