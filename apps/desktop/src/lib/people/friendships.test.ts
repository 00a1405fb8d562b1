import { describe, expect, it } from "vitest";
import { fakeSupabase } from "../../test/fakeSupabase";
import {
  acceptFriendship,
  countFriendships,
  listFriendships,
  orderedPair,
  searchHitAction,
  searchUsers,
  type Friendship,
} from "./friendships";

function friendship(
  peer: string,
  status: Friendship["status"],
  direction: Friendship["direction"],
): Friendship {
  return {
    peer: { userId: peer, username: peer, displayName: peer, avatarUrl: null },
    status,
    direction,
    createdAt: "2030-01-01T00:00:00Z",
    acceptedAt: null,
  };
}

describe("friend requests", () => {
  const list = [
    friendship("ann", "accepted", "incoming"),
    friendship("bob", "pending", "outgoing"),
    friendship("cat", "pending", "incoming"),
    friendship("dan", "pending", "incoming"),
  ];

  it.each([
    ["ann", "friends"],
    ["bob", "sent"],
    ["cat", "accept"],
    ["eve", "request"],
  ])("a search hit %s offers %s", (userId, action) => {
    expect(searchHitAction(list, userId)).toBe(action);
  });

  it("counts incoming and outgoing requests apart", () => {
    expect(countFriendships(list)).toEqual({ acceptedCount: 1, outgoingCount: 1, incomingCount: 2 });
  });

  it.each([
    ["a", "b", { lo: "a", hi: "b" }],
    ["b", "a", { lo: "a", hi: "b" }],
  ])("orderedPair(%s, %s)", (a, b, expected) => expect(orderedPair(a, b)).toEqual(expected));

  it("lists peers from either side of the pair, a missing profile as ?", async () => {
    const { client } = fakeSupabase((call) => {
      if (call.table === "friendships") {
        return {
          data: [
            {
              user_lo: "a",
              user_hi: "me",
              status: "pending",
              requested_by: "a",
              created_at: "t2",
              accepted_at: null,
            },
            {
              user_lo: "me",
              user_hi: "z",
              status: "accepted",
              requested_by: "me",
              created_at: "t1",
              accepted_at: "t3",
            },
          ],
        };
      }
      return { data: [{ user_id: "a", username: "ann", display_name: "Ann", avatar_url: null }] };
    });
    const listed = await listFriendships(client);
    expect(listed.map((f) => [f.peer.userId, f.peer.displayName, f.direction, f.status])).toEqual([
      ["a", "Ann", "incoming", "pending"],
      ["z", "?", "outgoing", "accepted"],
    ]);
  });

  it("an accept that finds the request gone is no success", async () => {
    const { client } = fakeSupabase(() => ({ data: [] }));
    await expect(acceptFriendship(client, "ann")).rejects.toThrow("ERR_FRIEND_BAD_TRANSITION");
  });
});

describe("user search", () => {
  it.each(["", " ", "a", " a "])("%j sends no request", async (query) => {
    const { client, calls } = fakeSupabase();
    expect(await searchUsers(client, query)).toEqual([]);
    expect(calls).toHaveLength(0);
  });

  it("matches names starting with the trimmed text, never the user", async () => {
    const { client, calls } = fakeSupabase(() => ({ data: [] }));
    await searchUsers(client, "  an ");
    expect(calls[0]?.filters).toEqual([
      ["ilike", "username", "an%"],
      ["neq", "user_id", "me"],
      ["limit", "", 10],
    ]);
  });
});
