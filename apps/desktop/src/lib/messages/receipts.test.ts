import { describe, expect, it } from "vitest";
import { fakeSupabase } from "../../test/fakeSupabase";
import { deliveryStateFor, listGroupReceipts, markMessagesRead, newestSeenId } from "./receipts";

const sets = (entries: Record<string, string[]>) =>
  new Map(Object.entries(entries).map(([id, users]) => [id, new Set(users)]));

describe("delivery states", () => {
  const base = {
    messageId: "m",
    peerReadSet: new Set<string>(),
    peerDeliveredSet: new Set<string>(),
    groupRead: new Map(),
    groupDelivered: new Map(),
  };
  it.each([
    ["direct, nothing yet", { isGroup: false, recipientCount: 1 }, "sent"],
    [
      "direct, delivered",
      { isGroup: false, recipientCount: 1, peerDeliveredSet: new Set(["m"]) },
      "delivered",
    ],
    [
      "direct, read without a delivery mark",
      { isGroup: false, recipientCount: 1, peerReadSet: new Set(["m"]) },
      "read",
    ],
    [
      "group of four, read by two and delivered to three",
      {
        isGroup: true,
        recipientCount: 3,
        groupRead: sets({ m: ["a", "b"] }),
        groupDelivered: sets({ m: ["a", "b", "c"] }),
      },
      "delivered",
    ],
    [
      "group of four, read by all three",
      {
        isGroup: true,
        recipientCount: 3,
        groupRead: sets({ m: ["a", "b", "c"] }),
        groupDelivered: sets({ m: ["a"] }),
      },
      "read",
    ],
    [
      "group of four, delivered to two",
      { isGroup: true, recipientCount: 3, groupDelivered: sets({ m: ["a", "b"] }) },
      "sent",
    ],
    [
      "group with the user alone",
      { isGroup: true, recipientCount: 0, groupRead: sets({ m: ["x"] }) },
      "sent",
    ],
  ])("%s", (_, over, state) => {
    expect(deliveryStateFor({ ...base, ...over })).toBe(state);
  });

  it("puts the seen mark on the newest own message the peer read", () => {
    expect(newestSeenId(["m1", "m2", "m3"], new Set(["m1", "m2"]))).toBe("m2");
    expect(newestSeenId(["m1"], new Set())).toBeNull();
  });
});

describe("receipt rows", () => {
  it("marks as the signed-in user, ignoring duplicates, and nothing for no ids or no user", async () => {
    const { client, calls } = fakeSupabase();
    await markMessagesRead(client, []);
    await markMessagesRead(client, ["m1", "m2"]);
    expect(calls).toEqual([
      {
        table: "message_reads",
        op: "upsert",
        payload: [
          { message_id: "m1", user_id: "me" },
          { message_id: "m2", user_id: "me" },
        ],
        filters: [],
      },
    ]);
    const signedOut = fakeSupabase(undefined, null);
    await markMessagesRead(signedOut.client, ["m1"]);
    expect(signedOut.calls).toEqual([]);
  });

  it("groups other members' marks by message", async () => {
    const { client, calls } = fakeSupabase(() => ({
      data: [
        { message_id: "m1", user_id: "a" },
        { message_id: "m1", user_id: "b" },
        { message_id: "m2", user_id: "a" },
      ],
    }));
    const byMessage = await listGroupReceipts(client, "message_reads", ["m1", "m2"], "me");
    expect(byMessage).toEqual(sets({ m1: ["a", "b"], m2: ["a"] }));
    expect(calls[0]?.columns).toBe("message_id, user_id, read_at");
    expect(calls[0]?.filters).toEqual([
      ["neq", "user_id", "me"],
      ["in", "message_id", ["m1", "m2"]],
    ]);
  });
});
