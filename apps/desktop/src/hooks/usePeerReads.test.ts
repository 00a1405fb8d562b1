import { renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { usePeerReads } from "./usePeerReads";

// The reads and the channel are the edge; the browser suites run receipts against the backend.
vi.mock("../lib/backend/supabaseClient", () => ({ supabaseClient: {} }));
const backend = vi.hoisted(() => ({
  read: new Set<string>(),
  asked: [] as string[][],
  opened: [] as string[],
  closed: 0,
  onMark: null as (() => void) | null,
}));
vi.mock("../lib/realtime/namedChannels", () => ({
  openNamedChannel: (_client: unknown, name: string, build: (ch: unknown) => unknown) => {
    backend.opened.push(name);
    const ch = {
      on: (_kind: string, _filter: unknown, handler: () => void) => {
        backend.onMark = handler;
        return ch;
      },
      subscribe: () => ch,
    };
    build(ch);
    return { close: () => void (backend.closed += 1) };
  },
}));
vi.mock("../lib/messages/receipts", () => ({
  listPeerReceipts: vi.fn(async (_client: unknown, _table: string, ids: readonly string[]) => {
    backend.asked.push([...ids]);
    return new Set(ids.filter((id) => backend.read.has(id)));
  }),
}));

beforeEach(() => {
  backend.read = new Set(["m1"]);
  backend.asked = [];
  backend.opened = [];
  backend.closed = 0;
  backend.onMark = null;
});

describe("the peer's read marks of one's own messages", () => {
  it("stay on one joined channel as messages are sent, and a new mark reloads the list as it is", async () => {
    const { result, rerender } = renderHook(({ ids }) => usePeerReads(ids, "peer"), {
      initialProps: { ids: ["m1"] },
    });
    await waitFor(() => expect([...result.current.peerReadSet]).toEqual(["m1"]));
    rerender({ ids: ["m1", "m2"] });
    rerender({ ids: ["m1", "m2", "m3"] });
    await waitFor(() => expect(backend.asked.at(-1)).toEqual(["m1", "m2", "m3"]));
    expect(backend.opened).toEqual(["reads:peer"]);
    expect(backend.closed).toBe(0);
    backend.read.add("m3");
    backend.onMark?.();
    await waitFor(() => expect([...result.current.peerReadSet].sort()).toEqual(["m1", "m3"]));
    expect(backend.asked.at(-1)).toEqual(["m1", "m2", "m3"]);
  });
});
