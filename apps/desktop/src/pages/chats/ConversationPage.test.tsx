import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { MemoryRouter, Route, Routes, useNavigate } from "react-router-dom";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConversationSummary } from "../../lib/conversations/conversations";
import { initI18n } from "../../lib/i18n";
import type { Message } from "../../lib/messages/message";
import type { OutboxItem } from "../../lib/messages/outbox";
import { AuthContext, type AuthContextValue } from "../../providers/AuthProvider";
import { ConversationsContext, type ConversationsContextValue } from "../../providers/ConversationsProvider";

// The page's wiring over its rules: the list hook is the edge here (it has tests of its own, and
// the browser suites run both against the real backend). jsdom has no layout, so scroll sizes and
// the intersection observer are set by hand.

const hook = vi.hoisted(() => ({
  byConversation: new Map<string, Message[]>(),
  pending: [] as OutboxItem[],
  send: vi.fn(async () => undefined),
  /** What the backend holds before each conversation's list, newest last. */
  older: new Map<string, Message[]>(),
  rerender: () => undefined as void,
}));
vi.mock("../../hooks/useMessages", async () => {
  const { useState } = await import("react");
  return {
    useMessages: ({ conversationId }: { conversationId: string }) => {
      const [, setTick] = useState(0);
      const list = hook.byConversation.get(conversationId) ?? [];
      const older = hook.older.get(conversationId) ?? [];
      // Moves the newest page of what is older into the list, as the real hook does.
      const loadOlder = async () => {
        const page = older.splice(Math.max(0, older.length - 100));
        hook.byConversation.set(conversationId, [
          ...page,
          ...(hook.byConversation.get(conversationId) ?? []),
        ]);
        setTick((n) => n + 1);
        return page.length;
      };
      return {
        messages: list,
        loading: false,
        error: null,
        send: hook.send,
        refresh: async () => undefined,
        pending: hook.pending,
        retryPending: () => undefined,
        cancelPending: () => undefined,
        hasOlder: older.length > 0,
        loadOlder,
        loadOlderUntil: async (done: (messages: readonly Message[]) => boolean) => {
          while (older.length > 0 && !done(hook.byConversation.get(conversationId) ?? [])) await loadOlder();
        },
        reveal: async (message: Message) => {
          while (
            older.length > 0 &&
            !(hook.byConversation.get(conversationId) ?? []).some((m) => m.id === message.id)
          )
            await loadOlder();
          return (hook.byConversation.get(conversationId) ?? []).some((m) => m.id === message.id);
        },
      };
    },
  };
});
vi.mock("../../hooks/useBackendConnection", () => ({
  useBackendConnection: () => ({ connected: true, restoredAt: null }),
}));
// The local cache's search (a real SQLite in its own tests and in the desktop suite).
const cache = vi.hoisted(() => ({ hits: [] as Message[], search: vi.fn() }));
vi.mock("../../lib/messages/messageCache", () => ({
  cachedSearchLimit: 200,
  searchCachedMessages: cache.search,
}));
vi.mock("../../hooks/usePeerPresence", () => ({ usePeerPresence: () => null }));
// Reactions, receipts and typing are live over the backend; the rich browser suite proves them.
const reactions = vi.hoisted(() => ({
  byMessage: new Map(),
  toggle: async () => undefined,
  voteExclusive: async () => undefined,
}));
vi.mock("../../hooks/useReactions", () => ({ useReactions: () => reactions }));
// The bubble as it is, behind the same memo, noting each message it draws and each time the memo
// is asked whether its props changed.
const drawn = vi.hoisted(() => [] as string[]);
const compared = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../components/chat/MessageBubble", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../components/chat/MessageBubble")>();
  const { createElement, memo } = await import("react");
  type Props = Parameters<typeof real.MessageBubble>[0];
  const bubble = (real.MessageBubble as unknown as { type: (props: Props) => ReactElement }).type;
  return {
    ...real,
    MessageBubble: memo(
      function Drawn(props: Props) {
        drawn.push(props.message.id);
        return createElement(bubble, props);
      },
      (before: Props, after: Props) => {
        compared.count += 1;
        return (Object.keys(after) as (keyof Props)[]).every((k) => Object.is(before[k], after[k]));
      },
    ),
  };
});
vi.mock("../../hooks/useReceiptMarks", () => ({ useReceiptMarks: () => undefined }));
// Kept from render to render, as the real hooks keep their state.
const receipts = vi.hoisted(() => ({
  read: new Set<string>(),
  delivered: new Set<string>(),
  groups: { readByMessage: new Map(), deliveredByMessage: new Map() },
}));
vi.mock("../../hooks/usePeerReads", () => ({ usePeerReads: () => ({ peerReadSet: receipts.read }) }));
vi.mock("../../hooks/usePeerDeliveries", () => ({
  usePeerDeliveries: () => ({ peerDeliveredSet: receipts.delivered }),
}));
vi.mock("../../hooks/useGroupReceipts", () => ({ useGroupReceipts: () => receipts.groups }));
vi.mock("../../hooks/useTyping", () => ({
  useTyping: () => ({ typingUserIds: [], notifyTyping: vi.fn(), notifyStopTyping: vi.fn() }),
}));
// Calls have their own tests; here no call is going on.
vi.mock("../../providers/CallProvider", () => ({ useCall: () => ({ state: { kind: "idle" } }) }));
vi.mock("../../components/call/ActiveCallBanner", () => ({ ActiveCallBanner: () => null }));
vi.mock("../../components/call/CallButton", () => ({ CallButton: () => null }));
vi.mock("../../components/call/CallView", () => ({ CallView: () => null }));
vi.mock("../../components/call/IncomingCallPanel", () => ({ IncomingCallPanel: () => null }));
vi.mock("../../lib/backend/supabaseClient", () => ({ supabaseClient: {} }));

const { ConversationPage } = await import("./ConversationPage");

let observers: { callback: IntersectionObserverCallback; target: Element | null }[] = [];
class FakeObserver {
  private entry: { callback: IntersectionObserverCallback; target: Element | null };
  constructor(callback: IntersectionObserverCallback) {
    this.entry = { callback, target: null };
    observers.push(this.entry);
  }
  observe(target: Element) {
    this.entry.target = target;
  }
  disconnect() {
    observers = observers.filter((e) => e !== this.entry);
  }
}
function topComesIntoView() {
  act(() => {
    for (const { callback, target } of [...observers]) {
      if (target)
        callback([{ isIntersecting: true, target } as IntersectionObserverEntry], {} as IntersectionObserver);
    }
  });
}

function messages(
  conversationId: string,
  n: number,
  from = (i: number) => (i % 2 === 0 ? "anna" : "me"),
): Message[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `${conversationId}-${i}`,
    conversationId,
    senderId: from(i),
    senderDeviceId: null,
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    createdAt: new Date(Date.UTC(2026, 2, 1, 10, 0, i)).toISOString(),
    plaintext: `message ${i} of ${conversationId}`,
  }));
}

function summary(id: string, type: "dm" | "group" = "dm"): ConversationSummary {
  const anna = { userId: "anna", username: "anna", displayName: "Anna", avatarUrl: null };
  return {
    id,
    type,
    name: type === "group" ? `Group ${id}` : null,
    avatarUrl: null,
    createdAt: "2026-01-01T00:00:00Z",
    peer: type === "dm" ? anna : null,
    acceptedByMe: true,
    myRole: "member",
    members: [
      {
        userId: "me",
        role: "member",
        accepted: true,
        profile: { userId: "me", username: "me", displayName: "Me", avatarUrl: null },
      },
      { userId: "anna", role: "member", accepted: true, profile: anna },
    ],
    lastMessageAt: null,
    archived: false,
    mutedUntil: null,
  };
}

const auth = { session: { user: { id: "me" } }, device: { id: "dev" } } as unknown as AuthContextValue;
let navigateTo: (path: string) => void = () => undefined;
function Navigator() {
  const navigate = useNavigate();
  navigateTo = navigate;
  return null;
}

function open(id: string, unread: Record<string, number> = {}, readMark?: string | null) {
  const listing = () => [summary("c1"), summary("c2"), summary("g", "group")];
  const conversations: ConversationsContextValue = {
    conversations: listing(),
    loading: false,
    error: null,
    unread,
    totalUnread: 0,
    refresh: async () => undefined,
    markRead: vi.fn(),
    setActiveConversation: vi.fn(() => (readMark === undefined ? (undefined as unknown as null) : readMark)),
  };
  const tree = () => (
    <AuthContext.Provider value={auth}>
      {/* Each refresh of the provider's list gives new objects of the same content. */}
      <ConversationsContext.Provider value={{ ...conversations, conversations: listing() }}>
        <MemoryRouter initialEntries={[`/chats/${id}`]}>
          <Navigator />
          <Routes>
            <Route path="/chats/:id" element={<ConversationPage />} />
          </Routes>
        </MemoryRouter>
      </ConversationsContext.Provider>
    </AuthContext.Provider>
  );
  const view = render(tree());
  return { conversations, rerender: () => view.rerender(tree()) };
}

const rendered = () =>
  [...document.querySelectorAll("[data-message-id]")].map((e) => e.getAttribute("data-message-id"));
const divider = () => screen.queryByRole("separator", { name: "Neue Nachrichten" });

beforeAll(async () => {
  await initI18n("de");
  Element.prototype.scrollIntoView = vi.fn();
  Element.prototype.scrollTo = vi.fn();
  // jsdom lacks CSS.escape; ids here need no escaping.
  Object.assign(globalThis, { CSS: { escape: (text: string) => text } });
  Object.assign(globalThis, { IntersectionObserver: FakeObserver });
});
beforeEach(() => {
  hook.byConversation.clear();
  hook.older.clear();
  hook.pending = [];
  cache.hits = [];
  cache.search.mockReset();
  cache.search.mockImplementation(async () => cache.hits);
  hook.send.mockClear();
});
afterEach(() => {
  observers = [];
});

describe("unread divider", () => {
  it("stands above the fifth newest of 40 with 5 unread, with the jump pill", () => {
    hook.byConversation.set("c1", messages("c1", 40));
    const { conversations } = open("c1", { c1: 5 });
    const line = divider()!;
    expect(line.nextElementSibling?.querySelector("[data-message-id]")?.getAttribute("data-message-id")).toBe(
      "c1-35",
    );
    expect(conversations.setActiveConversation).toHaveBeenCalledWith("c1");
    expect(conversations.markRead).toHaveBeenCalledWith("c1");
    fireEvent.click(screen.getByRole("button", { name: "Zu ungelesen" }));
    expect(screen.queryByRole("button", { name: "Zu ungelesen" })).toBeNull();
  });

  it("the jump pill goes once the first unread message has been in view", () => {
    hook.byConversation.set("c1", messages("c1", 40));
    open("c1", { c1: 3 });
    expect(screen.getByRole("button", { name: "Zu ungelesen" })).toBeTruthy();
    act(() => {
      for (const { callback, target } of [...observers]) {
        if (target === divider())
          callback(
            [{ isIntersecting: true, target } as IntersectionObserverEntry],
            {} as IntersectionObserver,
          );
      }
    });
    expect(screen.queryByRole("button", { name: "Zu ungelesen" })).toBeNull();
  });

  it.each([
    ["no unread", 0],
    ["more unread than loaded", 120],
  ])("%s: no divider and no pill", (_name, count) => {
    hook.byConversation.set("c1", messages("c1", 100));
    open("c1", { c1: count });
    expect(divider()).toBeNull();
    expect(screen.queryByRole("button", { name: "Zu ungelesen" })).toBeNull();
  });

  // A page opened straight on a conversation shows it before the provider has counted anything.
  it.each([
    ["read up to message 30", "2026-03-01T10:00:30.500Z", "c1-32"],
    ["never read here", null, "c1-0"],
    ["read after the newest", "2026-03-01T11:00:00.000Z", null],
  ])(
    "without a count yet, %s: the divider stands above the first new one of the others",
    (_, mark, first) => {
      hook.byConversation.set("c1", messages("c1", 40));
      open("c1", {}, mark);
      expect(
        divider()?.nextElementSibling?.querySelector("[data-message-id]")?.getAttribute("data-message-id") ??
          null,
      ).toBe(first);
    },
  );

  it("switching shows none of the previous conversation and places the divider anew", () => {
    hook.byConversation.set("c1", messages("c1", 10));
    hook.byConversation.set("c2", messages("c2", 10));
    open("c1", { c1: 2, c2: 0 });
    expect(divider()).not.toBeNull();
    act(() => navigateTo("/chats/c2"));
    expect(rendered().every((id) => id?.startsWith("c2-"))).toBe(true);
    expect(divider()).toBeNull();
  });
});

describe("scrolling", () => {
  function scrollList(top: number) {
    const list = screen.getByRole("log");
    Object.defineProperty(list, "scrollHeight", { value: 2000, configurable: true });
    Object.defineProperty(list, "clientHeight", { value: 500, configurable: true });
    // The reader's own wheel: the list leaves the bottom only when the reader moves it.
    fireEvent.wheel(list);
    list.scrollTop = top;
    fireEvent.scroll(list);
  }

  it("stays at the bottom when the list moves without the reader", () => {
    hook.byConversation.set("c1", messages("c1", 10));
    open("c1");
    const list = screen.getByRole("log");
    Object.defineProperty(list, "scrollHeight", { value: 2000, configurable: true });
    Object.defineProperty(list, "clientHeight", { value: 500, configurable: true });
    list.scrollTop = 1200;
    fireEvent.scroll(list);
    expect(screen.queryByRole("button", { name: "Zum neuesten" })).toBeNull();
    expect(list.scrollTop).toBe(2000);
  });

  it("counts others' new messages while scrolled up, and the count goes when the end is reached", () => {
    hook.byConversation.set("c1", messages("c1", 10));
    const page = open("c1");
    expect(screen.queryByRole("button", { name: "Zum neuesten" })).toBeNull();
    // At the bottom first, then up: only a move upwards leaves the bottom.
    scrollList(1500);
    expect(screen.queryByRole("button", { name: "Zum neuesten" })).toBeNull();
    scrollList(1000);
    expect(screen.getByRole("button", { name: "Zum neuesten" })).toBeTruthy();
    const more = [...messages("c1", 10), ...messages("new", 3, (i) => (i === 1 ? "me" : "anna"))];
    hook.byConversation.set("c1", more);
    page.rerender();
    expect(screen.getByRole("button", { name: "2 neue Nachrichten" })).toBeTruthy();
    scrollList(1500 - 79);
    expect(screen.queryByRole("button", { name: /neue Nachrichten|Zum neuesten/ })).toBeNull();
  });

  it("renders the newest 150 of 310, then 300, then all", () => {
    hook.byConversation.set("c1", messages("c1", 310));
    open("c1");
    expect(rendered()).toHaveLength(150);
    expect(rendered()[0]).toBe("c1-160");
    expect(screen.getByText("Lade ältere Nachrichten…")).toBeTruthy();
    topComesIntoView();
    expect(rendered()).toHaveLength(300);
    topComesIntoView();
    expect(rendered()).toHaveLength(310);
    expect(screen.queryByText("Lade ältere Nachrichten…")).toBeNull();
  });

  it("with everything loaded shown, the top brings the backend's older pages until the first", async () => {
    const all = messages("c1", 350);
    hook.older.set("c1", all.slice(0, 250));
    hook.byConversation.set("c1", all.slice(250));
    open("c1");
    expect(rendered()[0]).toBe("c1-250");
    for (const first of ["c1-150", "c1-50", "c1-0"]) {
      await act(async () => topComesIntoView());
      expect(rendered()[0]).toBe(first);
    }
    expect(rendered()).toHaveLength(350);
    expect(screen.queryByText("Lade ältere Nachrichten…")).toBeNull();
  });
});

describe("drawing", () => {
  it("a new message draws its own row alone, with the conversation list refreshed and a quote shown", () => {
    const list = messages("c1", 40);
    list[30] = { ...list[30]!, replyToId: "c1-3" };
    list[31] = { ...list[31]!, replyToId: "elsewhere" };
    hook.byConversation.set("c1", list);
    const page = open("c1");
    expect(drawn).toContain("c1-39");
    drawn.length = 0;
    const arrived = { ...list[0]!, id: "new", senderId: "anna", createdAt: "2026-03-01T10:05:00.000Z" };
    hook.byConversation.set("c1", [...list, arrived]);
    page.rerender();
    expect(drawn).toEqual(["new"]);
    expect(rendered().at(-1)).toBe("new");
  });

  it("typing in the composer leaves every bubble alone", () => {
    hook.byConversation.set("c1", messages("c1", 100));
    open("c1");
    const box = screen.getByRole("textbox");
    compared.count = 0;
    drawn.length = 0;
    for (const text of ["h", "he", "hel"]) fireEvent.change(box, { target: { value: text } });
    expect((box as HTMLTextAreaElement).value).toBe("hel");
    expect(drawn).toEqual([]);
    expect(compared.count).toBe(0);
  });
});

describe("replies, pending sends and search", () => {
  it("a reply to a message that is not loaded shows the unavailable quote", () => {
    const list = messages("c1", 2);
    list[1] = { ...list[1]!, replyToId: "elsewhere" };
    hook.byConversation.set("c1", list);
    open("c1");
    expect(screen.getByText("Nachricht nicht verfügbar")).toBeTruthy();
    expect(screen.getByText("…")).toBeTruthy();
  });

  it("a conversation whose only message failed to send shows it pending, not as empty", () => {
    hook.pending = [
      {
        id: "local-1",
        conversationId: "c1",
        text: "first words",
        replyToId: null,
        createdAt: "2026-03-01T10:00:00Z",
        attempts: 0,
        nextAttemptAt: "2026-03-01T10:00:00Z",
        lastError: "Failed to fetch",
      },
    ];
    open("c1");
    expect(screen.getByText("first words")).toBeTruthy();
    expect(screen.getByText("Senden…")).toBeTruthy();
    expect(screen.queryByText("…")).toBeNull();
  });

  it("an empty conversation without pending sends shows the empty mark", () => {
    open("c1");
    expect(screen.getByText("…")).toBeTruthy();
  });

  it("adds cached hits from two characters on, once each, and offers search without the summary", async () => {
    const list = messages("c9", 2);
    hook.byConversation.set("c9", list);
    cache.hits = [
      { ...list[0]!, id: "c9-old", createdAt: "2026-02-01T10:00:00Z", plaintext: "older message" },
      { ...list[1]!, plaintext: "message 1 of c9" },
      { ...list[0]!, id: "c9-gone", plaintext: "message gone", deletedAt: "2026-02-02T10:00:00Z" },
    ];
    open("c9");
    fireEvent.click(screen.getByRole("button", { name: "Suche" }));
    const field = screen.getByRole("searchbox");
    fireEvent.change(field, { target: { value: "m" } });
    expect(screen.getByText("1 / 2")).toBeTruthy();
    expect(cache.search).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: " message " } });
    expect(await screen.findByText("1 / 3")).toBeTruthy();
    expect(cache.search).toHaveBeenCalledWith("c9", "message", 200);
  });

  it("steps through matches of loaded messages and jumps to each", () => {
    const list = messages("c1", 6);
    list[2] = { ...list[2]!, deletedAt: "2026-03-01T11:00:00Z" };
    hook.byConversation.set("c1", list);
    open("c1");
    fireEvent.click(screen.getByRole("button", { name: "Suche" }));
    const field = screen.getByRole("searchbox");
    fireEvent.change(field, { target: { value: "MESSAGE" } });
    expect(screen.getByText("1 / 5")).toBeTruthy();
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(screen.getByText("5 / 5")).toBeTruthy();
    expect(document.querySelector('[data-message-id="c1-5"]')?.className).toContain("ring-amber-400");
    fireEvent.change(field, { target: { value: "nothing like it" } });
    expect(screen.getByText("Keine Treffer")).toBeTruthy();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("search")).toBeNull();
  });

  it("a hit only the cache holds is loaded into the list and highlighted", async () => {
    const all = messages("c1", 300);
    all[5] = { ...all[5]!, plaintext: "Grüße aus Zürich" };
    hook.older.set("c1", all.slice(0, 200));
    hook.byConversation.set("c1", all.slice(200));
    // Searching loads older pages; a hit of the cache alone must then be opened all the same.
    cache.hits = [all[5]!];
    open("c1");
    fireEvent.click(screen.getByRole("button", { name: "Suche" }));
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "zuri" } });
    expect(await screen.findByText("1 / 1")).toBeTruthy();
    await act(async () => undefined);
    expect(document.querySelector('[data-message-id="c1-5"]')?.className).toContain("ring-amber-400");
  });
});
