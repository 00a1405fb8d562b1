import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConversationSummary } from "../../lib/conversations/conversations";
import * as conversations from "../../lib/conversations/conversations";
import { initI18n } from "../../lib/i18n";
import { AuthContext, type AuthContextValue } from "../../providers/AuthProvider";
import { ConversationList } from "./ConversationList";
import { conversationViews, sortConversations } from "./conversationListModel";
import { ConversationRow } from "./ConversationRow";
import { ConversationSidebar, type ConversationSidebarProps } from "./ConversationSidebar";

// Rendering pages is slow on a busy machine; the default 5 s is not a statement about speed.
vi.setConfig({ testTimeout: 30_000 });

function summary(id: string, over: Partial<ConversationSummary> = {}): ConversationSummary {
  return {
    id,
    type: "group",
    name: `Group ${id}`,
    avatarUrl: null,
    createdAt: "2030-01-01T00:00:00.000Z",
    peer: null,
    acceptedByMe: true,
    myRole: "member",
    members: [],
    lastMessageAt: null,
    archived: false,
    mutedUntil: null,
    ...over,
  };
}

// jsdom has no layout; the list's end marker is reported in view on demand.
let observed: { callback: IntersectionObserverCallback; target: Element | null }[] = [];
class FakeObserver {
  private entry: { callback: IntersectionObserverCallback; target: Element | null };
  constructor(callback: IntersectionObserverCallback) {
    this.entry = { callback, target: null };
    observed.push(this.entry);
  }
  observe(target: Element) {
    this.entry.target = target;
  }
  disconnect() {
    observed = observed.filter((e) => e !== this.entry);
  }
}
function scrollMarkerIntoView() {
  act(() => {
    for (const { callback, target } of [...observed]) {
      if (target)
        callback([{ isIntersecting: true, target } as IntersectionObserverEntry], {} as IntersectionObserver);
    }
  });
}

const auth = { profile: null, refreshProfile: async () => {} } as unknown as AuthContextValue;
function wrap(children: ReactNode) {
  return (
    <AuthContext.Provider value={auth}>
      <MemoryRouter>{children}</MemoryRouter>
    </AuthContext.Provider>
  );
}

beforeAll(async () => {
  await initI18n("de");
});
beforeEach(() => {
  observed = [];
  vi.stubGlobal("IntersectionObserver", FakeObserver);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("ordering and filtering", () => {
  it("sorts by last message, else creation, newest first; ties keep the provider's order", () => {
    const list = [
      summary("quiet-old", { createdAt: "2030-01-01T00:00:00.000Z" }),
      summary("tie-1", { lastMessageAt: "2030-03-01T00:00:00.000Z" }),
      summary("quiet-new", { createdAt: "2030-02-15T00:00:00.000Z" }),
      summary("tie-2", { lastMessageAt: "2030-03-01T00:00:00.000Z" }),
      summary("recent", { lastMessageAt: "2030-04-01T00:00:00.000Z" }),
    ];
    expect(sortConversations(list).map((c) => c.id)).toEqual([
      "recent",
      "tie-1",
      "tie-2",
      "quiet-new",
      "quiet-old",
    ]);
  });

  it("searches peers by name and username, groups by name, and counts archived unread in the filter only", () => {
    const list = [
      summary("d1", {
        type: "dm",
        name: null,
        peer: { userId: "u", username: "annika", displayName: "Anni", avatarUrl: null },
      }),
      summary("g1", { name: "Annual trip", archived: true }),
      summary("g2", { name: "Other", archived: true }),
    ];
    const views = conversationViews(list, "  ANN ", { d1: 1, g1: 4, g2: 6 });
    expect(views.active.map((c) => c.id)).toEqual(["d1"]);
    expect(views.archived.map((c) => c.id)).toEqual(["g1"]);
    expect(views.archivedUnread).toBe(4);
    expect(conversationViews(list, "nik", {}).active.map((c) => c.id)).toEqual(["d1"]);
  });
});

describe("the conversation list", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => summary(`c${i}`));
  const rows = () => screen.queryAllByTestId("conversation-row");
  const list = (items: ConversationSummary[]) => (
    <ConversationList items={items} activeId={null} unread={{}} onAccept={() => {}} />
  );

  it("shows 40 of 41 with the end marker, all once it scrolls near, and 40 again when the count changes", () => {
    const { rerender } = render(wrap(list(many(41))));
    expect(rows()).toHaveLength(40);
    expect(screen.getByTestId("conversation-list-more").textContent).toBe("…");
    scrollMarkerIntoView();
    expect(rows()).toHaveLength(41);
    expect(screen.queryByTestId("conversation-list-more")).toBeNull();
    rerender(wrap(list(many(42))));
    expect(rows()).toHaveLength(40);
  });

  it("shows up to 40 without a marker", () => {
    render(wrap(list(many(40))));
    expect(rows()).toHaveLength(40);
    expect(screen.queryByTestId("conversation-list-more")).toBeNull();
  });
});

describe("a row", () => {
  const row = (item: ConversationSummary, unreadCount: number, onAccept = () => {}) =>
    render(
      wrap(<ConversationRow item={item} active={false} unreadCount={unreadCount} onAccept={onAccept} />),
    );

  it.each([
    [7, "7"],
    [99, "99"],
    [100, "99+"],
  ])("with %s unread reads %s", (count, text) => {
    row(summary("a"), count);
    expect(screen.getByLabelText(`Ungelesen: ${count}`).textContent).toBe(text);
  });

  it("muted with unread: grey badge, normal weight, bell-off mark, and Unmute in its menu", () => {
    row(summary("a", { mutedUntil: new Date(Date.now() + 60_000).toISOString() }), 3);
    const badge = screen.getByLabelText("Ungelesen: 3");
    expect(badge.className).toContain("bg-fg-muted");
    expect(screen.getByText("Group a").className).toContain("font-normal");
    expect(screen.getByTestId("muted-mark")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Aktionen" }));
    expect(screen.getByRole("menuitem", { name: "Stummschaltung aufheben" })).toBeTruthy();
    expect(screen.queryByRole("menuitem", { name: /^Stummschalten/ })).toBeNull();
  });

  it("a mute that ran out counts as not muted", () => {
    row(summary("a", { mutedUntil: "2000-01-01T00:00:00.000Z" }), 2);
    expect(screen.getByLabelText("Ungelesen: 2").className).toContain("bg-rose-500");
    expect(screen.getByText("Group a").className).toContain("font-semibold");
    expect(screen.queryByTestId("muted-mark")).toBeNull();
  });

  it("'Bis auf Weiteres' stores a mute 52,560,000 minutes ahead", async () => {
    const store = vi.spyOn(conversations, "setConversationMutedUntil").mockResolvedValue();
    const before = Date.now();
    row(summary("a"), 0);
    fireEvent.click(screen.getByRole("button", { name: "Aktionen" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /^Stummschalten/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Bis auf Weiteres" }));
    expect(store).toHaveBeenCalledTimes(1);
    const until = Date.parse(store.mock.calls[0]?.[2] ?? "");
    expect(until - before).toBeGreaterThanOrEqual(52_560_000 * 60_000);
    expect(until - Date.now()).toBeLessThanOrEqual(52_560_000 * 60_000);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("a direct conversation someone else opened is an accept card, no link", () => {
    const onAccept = vi.fn();
    row(
      summary("d", {
        type: "dm",
        acceptedByMe: false,
        peer: { userId: "u", username: "zoe", displayName: "Zoe", avatarUrl: null },
      }),
      5,
      onAccept,
    );
    const card = screen.getByTestId("conversation-accept-card");
    expect(within(card).queryByRole("link")).toBeNull();
    expect(within(card).queryByLabelText(/Ungelesen/)).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Annehmen" }));
    expect(onAccept).toHaveBeenCalledWith("d");
  });
});

describe("the sidebar", () => {
  const props = (over: Partial<ConversationSidebarProps> = {}): ConversationSidebarProps => ({
    items: [],
    loading: false,
    error: null,
    activeId: null,
    unread: {},
    query: "",
    onQueryChange: () => {},
    onAccept: () => {},
    onNewGroup: () => {},
    showArchived: false,
    onToggleArchived: () => {},
    archivedUnread: 0,
    activeCount: 0,
    archivedCount: 0,
    ...over,
  });

  it.each([
    [0, null],
    [9, "9"],
    [10, "9+"],
  ])("the Archive tab's badge for %s archived unread reads %s", (archivedUnread, text) => {
    render(wrap(<ConversationSidebar {...props({ archivedUnread })} />));
    expect(screen.queryByTestId("archive-badge")?.textContent ?? null).toBe(text);
  });

  it.each([
    [false, "Noch keine Unterhaltungen"],
    [true, "Nichts archiviert"],
  ])("an empty view (archive %s) shows its empty state", (showArchived, title) => {
    render(wrap(<ConversationSidebar {...props({ showArchived })} />));
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Neue Gruppe" }) === null).toBe(showArchived);
  });

  it("shows the provider's error in place of the list", () => {
    render(
      wrap(
        <ConversationSidebar {...props({ error: "failed to load conversations", items: [summary("a")] })} />,
      ),
    );
    expect(screen.getByText("failed to load conversations")).toBeTruthy();
    expect(screen.queryByTestId("conversation-row")).toBeNull();
  });
});
