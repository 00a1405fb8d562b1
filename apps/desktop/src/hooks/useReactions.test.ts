import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactionRow } from "../lib/messages/reactions";
import { useReactions } from "./useReactions";

// The reads and the channel are the edge; the browser suites run reactions against the backend.
vi.mock("../lib/backend/supabaseClient", () => ({ supabaseClient: {} }));
const backend = vi.hoisted(() => ({
  rows: [] as ReactionRow[],
  asked: [] as string[][],
  opened: [] as string[],
  closed: 0,
}));
vi.mock("../lib/realtime/namedChannels", () => ({
  openNamedChannel: (_client: unknown, name: string) => {
    backend.opened.push(name);
    return { close: () => void (backend.closed += 1) };
  },
}));
vi.mock("../lib/messages/reactions", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/messages/reactions")>()),
  listReactionsForMessages: vi.fn(async (_client: unknown, ids: readonly string[]) => {
    backend.asked.push([...ids]);
    return backend.rows.filter((r) => ids.includes(r.message_id)).map((r) => ({ ...r }));
  }),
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
  backend.asked = [];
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
    // A message arriving reads its own reactions alone.
    backend.rows = [...backend.rows, row(c, "👀")];
    rerender({ ids: [a, b, c] });
    await waitFor(() => expect(result.current.byMessage.get(c)?.[0]?.emoji).toBe("👀"));
    expect(backend.asked).toEqual([[a, b], [c]]);
    // The live channel stays joined as the list grows.
    expect(backend.opened).toHaveLength(1);
    expect(backend.closed).toBe(0);
    expect(result.current.toggle).toBe(first.toggle);
    expect(result.current.voteExclusive).toBe(first.voteExclusive);
    expect(result.current.byMessage.get(a)).toBe(first.byMessage.get(a));
    expect(result.current.byMessage.get(b)).toBe(first.byMessage.get(b));
    // A toggle reloads the whole list as it is now: only what changed is new.
    backend.rows = [...backend.rows, row(b, "🎉", "me")];
    await act(() => result.current.toggle(b, "🎉"));
    expect(backend.asked.at(-1)).toEqual([a, b, c]);
    expect(result.current.byMessage.get(b)?.[0]).toMatchObject({ emoji: "🎉", count: 2, mine: true });
    expect(result.current.byMessage.get(a)).toBe(first.byMessage.get(a));
    expect(result.current.byMessage.get(b)).not.toBe(first.byMessage.get(b));
  });

  it("drops the reactions of messages that left and reads anew a list that is wholly new", async () => {
    const { result, rerender } = renderHook(({ ids }) => useReactions(ids, "me"), {
      initialProps: { ids: [a, b] },
    });
    await waitFor(() => expect(result.current.byMessage.size).toBe(2));
    rerender({ ids: [b] });
    await waitFor(() => expect([...result.current.byMessage.keys()]).toEqual([b]));
    backend.rows = [row(c, "👀")];
    rerender({ ids: [c] });
    await waitFor(() => expect([...result.current.byMessage.keys()]).toEqual([c]));
    expect(backend.asked).toEqual([[a, b], [c]]);
  });

  it("reads the whole list again when a whole read was under way as it grew", async () => {
    let release: (() => void) | undefined;
    const { result, rerender } = renderHook(({ ids }) => useReactions(ids, "me"), {
      initialProps: { ids: [a, b] },
    });
    await waitFor(() => expect(result.current.byMessage.size).toBe(2));
    // A reaction's change starts a whole read of [a, b] that answers late.
    const reactions = await import("../lib/messages/reactions");
    const slow = vi.mocked(reactions.listReactionsForMessages).getMockImplementation()!;
    vi.mocked(reactions.listReactionsForMessages).mockImplementationOnce(
      (client, ids) =>
        new Promise((resolve) => {
          release = () => void slow(client, ids).then(resolve);
        }),
    );
    const toggling = result.current.toggle(a, "👍");
    await waitFor(() => expect(release).not.toBe(undefined));
    backend.rows = [...backend.rows, row(c, "👀")];
    rerender({ ids: [a, b, c] });
    await waitFor(() => expect(backend.asked.at(-1)).toEqual([a, b, c]));
    await act(async () => {
      release?.();
      await toggling;
    });
    await waitFor(() => expect(result.current.byMessage.get(c)?.[0]?.emoji).toBe("👀"));
  });
});
