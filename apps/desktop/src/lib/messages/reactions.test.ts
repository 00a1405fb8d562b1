import { describe, expect, it } from "vitest";
import { fakeSupabase } from "../../test/fakeSupabase";
import {
  addReaction,
  planExclusiveVote,
  reactionsChannelName,
  reactionsPerUserMax,
  removeReaction,
  summarizeReactions,
} from "./reactions";

describe("reaction summaries", () => {
  it("counts per message and emoji in first-seen order and marks the user's own", () => {
    const byMessage = summarizeReactions(
      [
        { message_id: "m1", user_id: "a", emoji: "👍" },
        { message_id: "m1", user_id: "me", emoji: "❤️" },
        { message_id: "m2", user_id: "a", emoji: "😂" },
        { message_id: "m1", user_id: "me", emoji: "👍" },
      ],
      "me",
    );
    expect(byMessage.get("m1")).toEqual([
      { emoji: "👍", count: 2, userIds: ["a", "me"], mine: true },
      { emoji: "❤️", count: 1, userIds: ["me"], mine: true },
    ]);
    expect(byMessage.get("m2")).toEqual([{ emoji: "😂", count: 1, userIds: ["a"], mine: false }]);
  });

  it("counts no more of one user's reactions on a message than the backend allows", () => {
    const flood = Array.from({ length: 5000 }, (_, i) => ({
      message_id: "m1",
      user_id: "x",
      emoji: `e${i}`,
    }));
    const byMessage = summarizeReactions(
      [
        ...flood,
        { message_id: "m1", user_id: "a", emoji: "e4999" },
        { message_id: "m2", user_id: "x", emoji: "👍" },
      ],
      "a",
    );
    const m1 = byMessage.get("m1") ?? [];
    expect(m1.filter((r) => r.userIds.includes("x"))).toHaveLength(reactionsPerUserMax);
    expect(m1.at(-1)).toEqual({ emoji: "e4999", count: 1, userIds: ["a"], mine: true });
    expect(byMessage.get("m2")?.[0]?.count).toBe(1);
  });

  it("marks nothing as own without a user", () => {
    const byMessage = summarizeReactions([{ message_id: "m1", user_id: "a", emoji: "👍" }], null);
    expect(byMessage.get("m1")?.[0]?.mine).toBe(false);
  });
});

describe("the exclusive vote", () => {
  const options = ["1️⃣", "2️⃣", "3️⃣"];
  const s = (emoji: string, mine: boolean) => ({ emoji, count: 1, userIds: [], mine });
  it.each([
    ["casts a first vote", [s("2️⃣", false)], "1️⃣", [], "1️⃣"],
    ["withdraws the own vote", [s("1️⃣", true)], "1️⃣", ["1️⃣"], null],
    ["moves the vote", [s("1️⃣", true), s("2️⃣", false)], "2️⃣", ["1️⃣"], "2️⃣"],
    ["clears stray double votes", [s("1️⃣", true), s("3️⃣", true)], "2️⃣", ["1️⃣", "3️⃣"], "2️⃣"],
    ["leaves other reactions alone", [s("👍", true)], "1️⃣", [], "1️⃣"],
  ])("%s", (_, summaries, emoji, remove, add) => {
    expect(planExclusiveVote(summaries, emoji, options)).toEqual({ remove, add });
  });
});

describe("reaction writes", () => {
  it("write as the signed-in user and fail without one", async () => {
    const { client, calls } = fakeSupabase();
    await addReaction(client, "m1", "👍");
    await removeReaction(client, "m1", "👍");
    expect(calls.map((c) => [c.op, c.payload, c.filters])).toEqual([
      ["insert", { message_id: "m1", user_id: "me", emoji: "👍" }, []],
      [
        "delete",
        undefined,
        [
          ["eq", "message_id", "m1"],
          ["eq", "user_id", "me"],
          ["eq", "emoji", "👍"],
        ],
      ],
    ]);
    const signedOut = fakeSupabase(undefined, null);
    await expect(addReaction(signedOut.client, "m1", "👍")).rejects.toThrow("not authenticated");
    expect(signedOut.calls).toEqual([]);
  });

  it("names the live channel after the first 32 characters of the ids", () => {
    expect(reactionsChannelName(["0123456789abcdef0123", "fedcba9876543210"])).toBe(
      "reactions:0123456789abcdef0123,fedcba98765",
    );
  });
});
