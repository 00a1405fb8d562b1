import { describe, expect, it } from "vitest";
import { fakeSupabase, type RecordedCall } from "../../test/fakeSupabase";
import {
  createDm,
  createGroup,
  isMutedUntil,
  listConversations,
  loadConversationList,
  muteUntilFromMinutes,
} from "./conversations";

const now = Date.parse("2030-05-01T12:00:00.000Z");

describe("mute durations", () => {
  it.each([
    [60, "2030-05-01T13:00:00.000Z"],
    [1440, "2030-05-02T12:00:00.000Z"],
    [52_560_000, "2130-04-07T12:00:00.000Z"],
    [null, null],
  ])("muteUntilFromMinutes(%s)", (minutes, expected) => {
    expect(muteUntilFromMinutes(minutes, now)).toBe(expected);
  });

  it.each([
    ["2030-05-01T12:00:01.000Z", true],
    ["2030-05-01T12:00:00.000Z", false],
    ["2030-05-01T11:00:00.000Z", false],
    [null, false],
    ["soon", false],
  ])("isMutedUntil(%s) = %s", (until, expected) => {
    expect(isMutedUntil(until, now)).toBe(expected);
  });
});

// Two conversations: a direct one with "peer" (whose profile is missing) and a group with a
// member "amy"; only the group has messages.
function world(call: RecordedCall) {
  if (call.table === "conversation_members" && call.filters.some(([, c]) => c === "user_id")) {
    return {
      data: [
        { conversation_id: "dm1", role: "member", accepted: false, archived: false, muted_until: null },
        {
          conversation_id: "g1",
          role: "admin",
          accepted: true,
          archived: true,
          muted_until: "2031-01-01T00:00:00Z",
        },
      ],
    };
  }
  if (call.table === "conversations") {
    return {
      data: [
        { id: "g1", type: "group", name: "Trip", avatar_url: null, created_at: "2030-01-02T00:00:00Z" },
        { id: "dm1", type: "dm", name: null, avatar_url: null, created_at: "2030-01-01T00:00:00Z" },
      ],
    };
  }
  if (call.table === "conversation_members") {
    return {
      data: [
        { conversation_id: "dm1", user_id: "me", role: "member", accepted: false },
        { conversation_id: "dm1", user_id: "peer", role: "member", accepted: true },
        { conversation_id: "g1", user_id: "me", role: "admin", accepted: true },
        { conversation_id: "g1", user_id: "amy", role: "member", accepted: true },
      ],
    };
  }
  if (call.table === "profiles") {
    return { data: [{ user_id: "amy", username: "amy", display_name: "Amy", avatar_url: null }] };
  }
  if (call.table === "conversation_activity") {
    return {
      data: [
        { conversation_id: "dm1", last_message_at: null, unread_count: 0 },
        { conversation_id: "g1", last_message_at: "2030-04-01T00:00:00Z", unread_count: 3 },
      ],
    };
  }
  return undefined;
}

describe("listing conversations", () => {
  it("a user without memberships gets an empty list after one query", async () => {
    const { client, calls } = fakeSupabase(() => ({ data: [] }));
    expect(await listConversations(client)).toEqual([]);
    expect(calls).toHaveLength(1);
  });

  it("builds summaries from memberships, members, profiles and the activity procedure", async () => {
    const { client, calls } = fakeSupabase(world);
    const { conversations, unread } = await loadConversationList(client, { g1: "2030-03-01T00:00:00.000Z" });
    expect(conversations.map((c) => c.id)).toEqual(["g1", "dm1"]);
    const [group, dm] = conversations;
    expect(group).toMatchObject({
      type: "group",
      name: "Trip",
      peer: null,
      acceptedByMe: true,
      myRole: "admin",
      archived: true,
      mutedUntil: "2031-01-01T00:00:00Z",
      lastMessageAt: "2030-04-01T00:00:00Z",
    });
    expect(group?.members.map((m) => [m.userId, m.profile?.displayName ?? null])).toEqual([
      ["me", null],
      ["amy", "Amy"],
    ]);
    // The other member of the direct conversation has no profile row.
    expect(dm).toMatchObject({ peer: null, acceptedByMe: false, lastMessageAt: null });
    expect(dm?.members[1]?.profile).toBeNull();
    expect(unread).toEqual({ g1: 3, dm1: 0 });
    // Message times come from the procedure, never from reading the messages table.
    expect(calls.some((c) => c.table === "messages")).toBe(false);
    expect(calls.find((c) => c.table === "conversation_activity")?.payload).toEqual({
      p_last_read: { g1: "2030-03-01T00:00:00.000Z" },
    });
  });

  it("asks for no counts without a last-read map", async () => {
    const { client, calls } = fakeSupabase(world);
    await listConversations(client);
    expect(calls.find((c) => c.table === "conversation_activity")?.payload).toEqual({ p_last_read: null });
  });

  it("splits long id lists so no request grows without bound", async () => {
    const ids = Array.from({ length: 320 }, (_, i) => `c${i}`);
    const { client, calls } = fakeSupabase((call) =>
      call.table === "conversation_members" && call.filters.some(([, c]) => c === "user_id")
        ? {
            data: ids.map((id) => ({ conversation_id: id, role: "member", accepted: true, archived: false })),
          }
        : { data: [] },
    );
    await listConversations(client);
    const sizes = calls
      .filter((c) => c.table === "conversations")
      .map((c) => (c.filters.find(([kind]) => kind === "in")?.[2] as string[]).length);
    expect(sizes).toEqual([150, 150, 20]);
  });

  it("fails whole when any query fails", async () => {
    const failure = { message: "boom", code: "XX000" };
    const { client } = fakeSupabase((call) => (call.table === "profiles" ? { error: failure } : world(call)));
    await expect(listConversations(client)).rejects.toBe(failure);
  });

  it("needs a signed-in user", async () => {
    const { client, calls } = fakeSupabase(world, null);
    await expect(listConversations(client)).rejects.toThrow("not authenticated");
    expect(calls).toHaveLength(0);
  });
});

describe("creating a group", () => {
  it("refuses a blank name before any insert", async () => {
    const { client, calls } = fakeSupabase();
    await expect(createGroup({ client, name: "   ", memberUserIds: ["a"] })).rejects.toThrow(
      "group name required",
    );
    expect(calls).toHaveLength(0);
  });

  it("seats the creator once, as admin, and the others as accepted members", async () => {
    const { client, calls } = fakeSupabase();
    const id = await createGroup({ client, name: "  Trip  ", memberUserIds: ["me", "a", "b", "a"] });
    const inserts = calls.filter((c) => c.op === "insert");
    expect(inserts.map((c) => c.table)).toEqual([
      "conversations",
      "conversation_members",
      "conversation_members",
    ]);
    expect(inserts[0]?.payload).toEqual({ id, type: "group", name: "Trip", created_by: "me" });
    expect(inserts[1]?.payload).toEqual({
      conversation_id: id,
      user_id: "me",
      role: "admin",
      accepted: true,
    });
    expect(inserts[2]?.payload).toEqual([
      { conversation_id: id, user_id: "a", role: "member", accepted: true },
      { conversation_id: id, user_id: "b", role: "member", accepted: true },
    ]);
  });

  it("takes the conversation back when the creator's seat fails", async () => {
    const refusal = { message: "denied", code: "42501" };
    const { client, calls } = fakeSupabase((call) =>
      call.table === "conversation_members" && call.op === "insert" ? { error: refusal } : undefined,
    );
    await expect(createGroup({ client, name: "Trip", memberUserIds: [] })).rejects.toBe(refusal);
    expect(calls.at(-1)).toMatchObject({ table: "conversations", op: "delete" });
  });
});

describe("direct conversations", () => {
  it.each([
    [42, "create_dm returned non-uuid"],
    [null, "create_dm returned non-uuid"],
  ])("create_dm answering %s fails", async (answer, message) => {
    const { client } = fakeSupabase(() => ({ data: answer }));
    await expect(createDm(client, "peer")).rejects.toThrow(message);
  });

  it("passes the backend's refusal on unchanged", async () => {
    const refusal = { message: "ERR_DM_STRANGERS_DISABLED: friends only", code: "P0001" };
    const { client } = fakeSupabase(() => ({ error: refusal }));
    await expect(createDm(client, "peer")).rejects.toBe(refusal);
  });
});
