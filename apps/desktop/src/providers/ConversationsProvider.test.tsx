import { act, render } from "@testing-library/react";
import type { Session } from "@supabase/supabase-js";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConversationListing } from "../lib/conversations/conversations";
import { initI18n } from "../lib/i18n";
import { conversationWithAnn } from "../test/conversationFixture";
import type { Profile } from "../lib/account/profiles";
import { AuthContext, type AuthContextValue } from "./AuthProvider";
import {
  ConversationsProvider,
  incomingFollowUpDelayMs,
  useConversationsContext,
  type ConversationsContextValue,
} from "./ConversationsProvider";

// Rendering pages is slow on a busy machine; the default 5 s is not a statement about speed.
vi.setConfig({ testTimeout: 30_000 });

// The provider between its edges: the list load, the realtime channel and the notification
// services are stand-ins; the unread rules, counts, catch-ups and tray total are the real code.
const edges = vi.hoisted(() => ({
  load: vi.fn<(client: unknown, lastRead: unknown, floor?: unknown) => Promise<ConversationListing>>(),
  handlers: [] as { table: string; event: string; fn: (payload: { new: unknown }) => void }[],
  subscribes: 0,
  joined: null as ((status: string) => void) | null,
  removed: 0,
  chime: vi.fn(),
  notify: vi.fn(async (_n: { title: string; body?: string }) => {}),
  tray: vi.fn(async (_n: number) => {}),
  push: vi.fn(),
  focused: true,
  focusListener: null as ((focused: boolean) => void) | null,
}));

vi.mock("../lib/conversations/conversations", async (original) => ({
  ...(await original<typeof import("../lib/conversations/conversations")>()),
  loadConversationList: edges.load,
}));
vi.mock("../lib/backend/supabaseClient", () => {
  const channel = {
    on(_kind: string, filter: { table: string; event: string }, fn: (payload: { new: unknown }) => void) {
      edges.handlers.push({ table: filter.table, event: filter.event, fn });
      return channel;
    },
    subscribe(status?: (status: string) => void) {
      edges.subscribes += 1;
      if (status) edges.joined = status;
      return channel;
    },
  };
  return {
    supabaseClient: {
      channel: () => channel,
      removeChannel: async () => {
        edges.removed += 1;
      },
    },
  };
});
vi.mock("../lib/system/notificationSound", () => ({ playNotificationChime: edges.chime }));
vi.mock("../lib/system/osNotify", () => ({ sendNotification: edges.notify }));
vi.mock("../lib/system/trayUnread", () => ({ updateTrayUnread: edges.tray }));
vi.mock("../lib/system/windowFocus", () => ({
  isWindowFocused: () => edges.focused,
  onWindowFocusChange: (fn: (focused: boolean) => void) => {
    edges.focusListener = fn;
    return () => {
      edges.focusListener = null;
    };
  },
}));
vi.mock("../lib/system/webPush", () => ({ requestPushDelivery: edges.push }));

const conversation = conversationWithAnn;

let latest: ConversationsContextValue | null = null;
function Probe() {
  latest = useConversationsContext();
  return null;
}

function authValue(userId: string | null, over: Partial<AuthContextValue> = {}): AuthContextValue {
  return {
    session: userId ? ({ user: { id: userId } } as Session) : null,
    profile: userId ? ({ userId, presenceState: "online" } as Profile) : null,
    device: null,
    ready: true,
    deviceLookupDone: true,
    refreshProfile: async () => {},
    refreshDevice: async () => {},
    setDevice: () => {},
    signOut: vi.fn(async () => {}),
    ...over,
  };
}

async function mount(auth: AuthContextValue) {
  const view = render(
    <AuthContext.Provider value={auth}>
      <ConversationsProvider>
        <Probe />
      </ConversationsProvider>
    </AuthContext.Provider>,
  );
  await act(async () => {});
  return {
    unmount: () => view.unmount(),
    rerender: async (next: AuthContextValue) => {
      view.rerender(
        <AuthContext.Provider value={next}>
          <ConversationsProvider>
            <Probe />
          </ConversationsProvider>
        </AuthContext.Provider>,
      );
      await act(async () => {});
    },
  };
}

/** Hands a row to the provider's handlers and waits until what follows a new message has run. */
async function emit(table: string, row: Record<string, unknown>) {
  await act(async () => {
    for (const h of edges.handlers.filter((x) => x.table === table)) h.fn({ new: row });
    await new Promise((resolve) => setTimeout(resolve, incomingFollowUpDelayMs + 10));
  });
}

let clock = 1_000_000;
beforeAll(async () => {
  await initI18n("de");
});
beforeEach(() => {
  latest = null;
  edges.handlers = [];
  edges.subscribes = 0;
  edges.joined = null;
  edges.removed = 0;
  edges.focused = true;
  edges.load.mockReset();
  edges.load.mockResolvedValue({
    conversations: [conversation("c1"), conversation("c2")],
    unread: { c1: 2, c2: 0 },
  });
  vi.spyOn(Date, "now").mockImplementation(() => clock);
});
afterEach(() => {
  vi.restoreAllMocks();
  edges.chime.mockReset();
  edges.notify.mockReset();
  edges.tray.mockReset();
  edges.push.mockReset();
  window.localStorage.clear();
});

describe("unread counts", () => {
  it("loads the list with its counts and hands the total to the tray", async () => {
    await mount(authValue("me"));
    expect(latest?.conversations.map((c) => c.id)).toEqual(["c1", "c2"]);
    expect(latest?.unread).toEqual({ c1: 2, c2: 0 });
    expect(latest?.totalUnread).toBe(2);
    expect(edges.tray).toHaveBeenLastCalledWith(2);
  });

  it("a muted conversation keeps its own count out of the total, until the mute runs out", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      edges.load.mockResolvedValue({
        conversations: [
          conversation("c1"),
          { ...conversation("c2"), mutedUntil: new Date(clock + 60_000).toISOString() },
        ],
        unread: { c1: 2, c2: 5 },
      });
      await mount(authValue("me"));
      expect(latest?.unread).toEqual({ c1: 2, c2: 5 });
      expect(latest?.totalUnread).toBe(2);
      expect(edges.tray).toHaveBeenLastCalledWith(2);
      clock += 60_001;
      await act(async () => {
        await vi.advanceTimersByTimeAsync(60_001);
      });
      expect(latest?.totalUnread).toBe(7);
    } finally {
      vi.useRealTimers();
    }
  });

  it("leaves the tray at nothing when the signed-in pages go", async () => {
    const view = await mount(authValue("me"));
    expect(edges.tray).toHaveBeenLastCalledWith(2);
    view.unmount();
    expect(edges.tray).toHaveBeenLastCalledWith(0);
  });

  it("counts from the user's read floor where it is later than what this installation read", async () => {
    window.localStorage.setItem("quorvin.conv_read_floor.me", "2026-03-01T10:00:00.000Z");
    await mount(authValue("me"));
    expect(edges.load).toHaveBeenCalledWith(expect.anything(), {}, "2026-03-01T10:00:00.000Z");
  });

  it("an unfocused window counts a message in the open conversation, chimes, notifies, then the refresh reads it", async () => {
    edges.focused = false;
    await mount(authValue("me"));
    act(() => latest?.setActiveConversation("c2"));
    let release: () => void = () => {};
    edges.load.mockImplementation(
      () =>
        new Promise((resolve) => {
          release = () =>
            resolve({ conversations: [conversation("c1"), conversation("c2")], unread: { c1: 2, c2: 1 } });
        }),
    );
    await emit("messages", { conversation_id: "c2", sender_id: "ann" });
    expect(latest?.unread.c2).toBe(1);
    expect(edges.chime).toHaveBeenCalledTimes(1);
    expect(edges.notify).toHaveBeenCalledWith({ title: "Ann", body: "Neue Nachricht" });
    await act(async () => release());
    expect(latest?.unread.c2).toBe(0);
  });

  it("the chime and the list's refresh leave the row's own task to the open conversation", async () => {
    edges.focused = false;
    await mount(authValue("me"));
    act(() => latest?.setActiveConversation("c2"));
    const loads = edges.load.mock.calls.length;
    act(() => {
      for (const h of edges.handlers.filter((x) => x.table === "messages"))
        h.fn({ new: { conversation_id: "c2", sender_id: "ann" } });
    });
    expect(latest?.unread.c2).toBe(1);
    expect(edges.chime).not.toHaveBeenCalled();
    expect(edges.load.mock.calls.length).toBe(loads);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, incomingFollowUpDelayMs + 10));
    });
    expect(edges.chime).toHaveBeenCalledTimes(1);
    expect(edges.load.mock.calls.length).toBe(loads + 1);
  });

  it("a focused window marks the open conversation read: no count, no chime, and the time is stored", async () => {
    await mount(authValue("me"));
    act(() => latest?.setActiveConversation("c1"));
    expect(latest?.unread.c1).toBe(0);
    await emit("messages", { conversation_id: "c1", sender_id: "ann" });
    expect(edges.chime).not.toHaveBeenCalled();
    expect(JSON.parse(window.localStorage.getItem("quorvin.conv_last_read") ?? "{}").c1).toBe(
      new Date(clock).toISOString(),
    );
  });

  it("the user's own message from another device only refreshes, and wakes the push sender", async () => {
    await mount(authValue("me"));
    const loads = edges.load.mock.calls.length;
    await emit("messages", { conversation_id: "c2", sender_id: "me" });
    expect(edges.chime).not.toHaveBeenCalled();
    expect(latest?.unread.c2).toBe(0);
    expect(edges.push).toHaveBeenCalledTimes(1);
    expect(edges.load.mock.calls.length).toBe(loads + 1);
  });

  it.each([
    ["muted", { mutedUntil: "2999-01-01T00:00:00.000Z" }, "online"],
    ['"dnd"', {}, "dnd"],
  ] as const)("a %s conversation counts silently", async (_name, over, presenceState) => {
    edges.load.mockResolvedValue({ conversations: [conversation("c1", over)], unread: { c1: 0 } });
    await mount(authValue("me", { profile: { userId: "me", presenceState } as Profile }));
    // The refresh after the message stays out, so the count it raised is what shows.
    edges.load.mockImplementation(() => new Promise(() => {}));
    await emit("messages", { conversation_id: "c1", sender_id: "ann" });
    expect(latest?.unread.c1).toBe(1);
    expect(edges.chime).not.toHaveBeenCalled();
    expect(edges.notify).not.toHaveBeenCalled();
  });

  it("gaining focus marks the open conversation read", async () => {
    edges.focused = false;
    await mount(authValue("me"));
    act(() => latest?.setActiveConversation("c2"));
    edges.load.mockImplementation(() => new Promise(() => {}));
    await emit("messages", { conversation_id: "c2", sender_id: "ann" });
    expect(latest?.unread.c2).toBe(1);
    act(() => edges.focusListener?.(true));
    expect(latest?.unread.c2).toBe(0);
  });
});

describe("a read of the list under way when a message comes", () => {
  it("answers with the list from before it, and the list is read once more after it", async () => {
    const before = {
      conversations: [conversation("c1"), conversation("c2")],
      unread: { c1: 0, c2: 0 },
    };
    edges.load.mockResolvedValue(before);
    await mount(authValue("me"));
    let answer: (value: typeof before) => void = () => undefined;
    edges.load.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await act(async () => void latest?.refresh());
    const after = {
      conversations: [conversation("c1"), conversation("c2", { lastMessageAt: "2030-01-02T10:00:00+00:00" })],
      unread: { c1: 0, c2: 1 },
    };
    edges.load.mockResolvedValue(after);
    const start = edges.load.mock.calls.length;
    await emit("messages", { conversation_id: "c2", sender_id: "ann", created_at: "2030-01-02 10:00:00+00" });
    await act(async () => answer(before));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 100)));
    expect(edges.load.mock.calls.length - start).toBe(1);
    expect(latest?.unread.c2).toBe(1);
    expect(latest?.conversations.find((c) => c.id === "c2")?.lastMessageAt).toBe("2030-01-02T10:00:00+00:00");
  });
});

describe("the channel", () => {
  it("catches up at most once every 30 s when the page becomes visible or the network returns", async () => {
    await mount(authValue("me"));
    const loads = () => edges.load.mock.calls.length;
    const start = loads();
    const fire = async (target: EventTarget, type: string, at: number) => {
      clock = at;
      await act(async () => void target.dispatchEvent(new Event(type)));
    };
    await fire(document, "visibilitychange", 1_000_000);
    await fire(document, "visibilitychange", 1_010_000);
    expect(loads()).toBe(start + 1);
    await fire(window, "online", 1_031_000);
    expect(loads()).toBe(start + 2);
    expect(edges.subscribes).toBe(3);
  });

  // Changes before a join never reach the channel: a conversation that came in between shows
  // only through the load of the join.
  it("loads the list on every join of the channel, the first one too", async () => {
    await mount(authValue("me"));
    const loads = () => edges.load.mock.calls.length;
    const start = loads();
    edges.load.mockResolvedValue({
      conversations: [conversation("c1"), conversation("c2"), conversation("c3")],
      unread: { c1: 2, c2: 0, c3: 1 },
    });
    for (const status of ["SUBSCRIBED", "CHANNEL_ERROR", "SUBSCRIBED"]) {
      await act(async () => edges.joined?.(status));
    }
    expect(loads()).toBe(start + 2);
    expect(latest?.conversations.map((c) => c.id)).toEqual(["c1", "c2", "c3"]);
    expect(latest?.unread).toEqual({ c1: 2, c2: 0, c3: 1 });
  });

  it("refreshes for profile changes of people in the list only, and signs a banned user out", async () => {
    const auth = authValue("me");
    await mount(auth);
    const start = edges.load.mock.calls.length;
    await emit("profiles", { user_id: "stranger", presence_state: "idle" });
    expect(edges.load.mock.calls.length).toBe(start);
    await emit("profiles", { user_id: "ann", presence_state: "idle" });
    expect(edges.load.mock.calls.length).toBe(start + 1);
    await emit("profiles", { user_id: "me", banned: true });
    expect(auth.signOut).toHaveBeenCalledTimes(1);
  });

  it("signing out empties the list and the counts, closes the channel and sends the tray 0", async () => {
    const view = await mount(authValue("me"));
    expect(edges.tray).toHaveBeenLastCalledWith(2);
    await view.rerender(authValue(null));
    expect(latest?.conversations).toEqual([]);
    expect(latest?.unread).toEqual({});
    expect(latest?.loading).toBe(false);
    expect(edges.removed).toBe(1);
    expect(edges.tray).toHaveBeenLastCalledWith(0);
  });

  it("keeps the list and shows the error when a refresh fails", async () => {
    await mount(authValue("me"));
    edges.load.mockRejectedValue({ code: "PGRST000" });
    await act(async () => void latest?.refresh());
    expect(latest?.error).toBe("failed to load conversations");
    expect(latest?.conversations).toHaveLength(2);
  });
});
