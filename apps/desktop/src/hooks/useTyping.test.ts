import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The broadcast channel at the hook's edge; two real clients use the real one in the browser suite.
type Listener = (message: { payload: unknown }) => void;
const realtime = vi.hoisted(() => ({
  channels: [] as {
    name: string;
    listener?: Listener;
    sent: unknown[];
    removed: boolean;
    self?: boolean;
    private?: boolean;
  }[],
}));
vi.mock("../lib/backend/supabaseClient", () => ({
  supabaseClient: {
    channel: (name: string, options?: { config?: { private?: boolean; broadcast?: { self?: boolean } } }) => {
      const record = {
        name,
        sent: [] as unknown[],
        removed: false,
        self: options?.config?.broadcast?.self,
        private: options?.config?.private,
      } as (typeof realtime.channels)[number];
      realtime.channels.push(record);
      const api = {
        on: (_kind: string, _filter: unknown, listener: Listener) => {
          record.listener = listener;
          return api;
        },
        subscribe: () => api,
        send: async (message: { payload: unknown }) => void record.sent.push(message.payload),
        record,
      };
      return api;
    },
    removeChannel: async (api: { record: { removed: boolean } }) => {
      api.record.removed = true;
    },
  },
}));

const { useTyping } = await import("./useTyping");

const channel = () => realtime.channels.at(-1)!;
const hear = (payload: unknown) => act(() => channel().listener?.({ payload }));
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  realtime.channels.length = 0;
});
afterEach(() => vi.useRealTimers());

const members = ["ann", "me", "zoe"];

describe("useTyping", () => {
  it("joins the conversation's private channel without echo and leaves it on unmount", () => {
    const hook = renderHook(() => useTyping("c1", "me", members));
    expect(channel()).toMatchObject({ name: "typing:c1", self: false, private: true });
    hook.unmount();
    expect(channel().removed).toBe(true);
  });

  it("shows a typer for under 4 s after its last signal, and drops it at once on stop", () => {
    const { result } = renderHook(() => useTyping("c1", "me", members));
    hear({ userId: "zoe" });
    hear({ userId: "ann" });
    hear({ userId: "me" });
    hear({});
    // Someone who is not a member of the conversation never shows as typing.
    hear({ userId: "stranger" });
    expect(result.current.typingUserIds).toEqual(["ann", "zoe"]);
    advance(3900);
    hear({ userId: "ann" });
    expect(result.current.typingUserIds).toEqual(["ann", "zoe"]);
    // The sweep after 4 s drops zoe; ann signalled again.
    advance(100);
    advance(1000);
    expect(result.current.typingUserIds).toEqual(["ann"]);
    hear({ userId: "ann", stop: true });
    expect(result.current.typingUserIds).toEqual([]);
  });

  it("sends at most one signal every 2 s, and a stop lets the next one out at once", () => {
    const { result } = renderHook(() => useTyping("c1", "me"));
    for (let i = 0; i < 10; i++) {
      act(() => result.current.notifyTyping());
      advance(500);
    }
    expect(channel().sent).toEqual([{ userId: "me" }, { userId: "me" }, { userId: "me" }]);
    act(() => result.current.notifyStopTyping());
    act(() => result.current.notifyTyping());
    expect(channel().sent.slice(3)).toEqual([{ userId: "me", stop: true }, { userId: "me" }]);
  });

  it("forgets the typers of a conversation when it switches, and does nothing without one", () => {
    const { result, rerender } = renderHook(({ id }) => useTyping(id, "me"), {
      initialProps: { id: "c1" as string | null },
    });
    hear({ userId: "ann" });
    rerender({ id: "c2" });
    expect(result.current.typingUserIds).toEqual([]);
    expect(channel().name).toBe("typing:c2");
    const joined = realtime.channels.length;
    rerender({ id: null });
    act(() => result.current.notifyTyping());
    expect(realtime.channels).toHaveLength(joined);
    expect(realtime.channels.every((c) => c.removed)).toBe(true);
  });
});
