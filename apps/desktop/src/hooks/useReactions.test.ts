import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactionRow } from "../lib/messages/reactions";
import { useReactions } from "./useReactions";

// The reads and the channel are the edge; the browser suites run reactions against the backend.
vi.mock("../lib/backend/supabaseClient", () => ({ supabaseClient: {} }));
const backend = vi.hoisted(() => ({ rows: [] as ReactionRow[], opened: [] as string[], closed: 0 }));
vi.mock("../lib/realtime/namedChannels", () => ({
  openNamedChannel: (_client: unknown, name: string) => {
    backend.opened.push(name);
    return { close: () => void (backend.closed += 1) };
  },
}));
vi.mock("../lib/messages/reactions", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/messages/reactions")>()),
  listReactionsForMessages: vi.fn(async () => backend.rows.map((r) => ({ ...r }))),
  addReaction: vi.fn(async () => undefined),
}));

// Message ids are UUIDs: longer than the part of them the channel is named after.
const [a, b, c] = ["a", "b", "c"].map((x) => x.repeat(36)) as [string, string, string];
const row = (message_id: string, emoji: string, user_id = "anna"): ReactionRow => ({
  message_id,
  user_id,
  emoji,
});

beforeEach(() => {
  backend.rows = [row(a, "👍"), row(b, "🎉")];
  backend.opened = [];
  backend.closed = 0;
});

describe("what the rows are drawn with", () => {
  it("keeps its channel, handlers and unchanged summaries as the list grows and reloads; a changed one is new", async () => {
    const { result, rerender } = renderHook(({ ids }) => useReactions(ids, "me"), {
      initialProps: { ids: [a, b] },
    });
    await waitFor(() => expect(result.current.byMessage.size).toBe(2));
    const first = result.current;
    backend.rows = [row(a, "👍"), row(b, "🎉"), row(b, "🎉", "me")];
    rerender({ ids: [a, b, c] });
    await waitFor(() => expect(result.current.byMessage.get(b)?.[0]?.count).toBe(2));
    // The live channel stays joined as the list grows.
    expect(backend.opened).toHaveLength(1);
    expect(backend.closed).toBe(0);
    expect(result.current.toggle).toBe(first.toggle);
    expect(result.current.voteExclusive).toBe(first.voteExclusive);
    expect(result.current.byMessage.get(a)).toBe(first.byMessage.get(a));
    expect(result.current.byMessage.get(b)).not.toBe(first.byMessage.get(b));
    // A toggle reloads for the list as it is now.
    backend.rows = [...backend.rows, row(c, "👀", "me")];
    await act(() => result.current.toggle(c, "👀"));
    expect(result.current.byMessage.get(c)?.[0]).toMatchObject({ emoji: "👀", mine: true });
  });
});
