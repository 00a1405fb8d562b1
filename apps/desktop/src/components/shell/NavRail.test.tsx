import { render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router-dom";
import { beforeAll, describe, expect, it } from "vitest";
import { i18next, initI18n } from "../../lib/i18n";
import type { Profile } from "../../lib/account/profiles";
import { AuthContext, type AuthContextValue } from "../../providers/AuthProvider";
import { ConversationsContext, type ConversationsContextValue } from "../../providers/ConversationsProvider";
import { FriendshipsContext, type FriendshipsContextValue } from "../../providers/FriendshipsProvider";
import { ThemeProvider } from "../../providers/ThemeProvider";
import { NavRail } from "./NavRail";
import { railBadgeText } from "./railBadge";

beforeAll(async () => {
  await initI18n("en");
});

function mount({ unread = 0, incoming = 0, isAdmin = false, path = "/chats" } = {}) {
  const auth = {
    profile: { isAdmin } as Profile,
    signOut: async () => undefined,
  } as unknown as AuthContextValue;
  const conversations = { totalUnread: unread } as unknown as ConversationsContextValue;
  const friendships = { incomingCount: incoming } as unknown as FriendshipsContextValue;
  const wrap = (children: ReactNode) => (
    <MemoryRouter initialEntries={[path]}>
      <ThemeProvider>
        <AuthContext.Provider value={auth}>
          <FriendshipsContext.Provider value={friendships}>
            <ConversationsContext.Provider value={conversations}>{children}</ConversationsContext.Provider>
          </FriendshipsContext.Provider>
        </AuthContext.Provider>
      </ThemeProvider>
    </MemoryRouter>
  );
  return render(wrap(<NavRail />));
}

describe("rail badges", () => {
  it.each([
    [0, null],
    [7, "7"],
    [99, "99"],
    [100, "99+"],
  ])("%i reads %j", (count, text) => expect(railBadgeText(count)).toBe(text));

  it.each([
    [0, "Chats", null],
    [7, "Chats (7)", "7"],
    [100, "Chats (100)", "99+"],
  ])("%i unread: the link reads %j with badge %j", (unread, label, badge) => {
    mount({ unread });
    const link = screen.getByRole("link", { name: label });
    expect(link.getAttribute("title")).toBe("Chats");
    expect(link.querySelector('[data-testid="rail-badge"]')?.textContent ?? null).toBe(badge);
  });

  it("counts incoming friend requests on Friends", () => {
    mount({ incoming: 2 });
    expect(screen.getByRole("link", { name: "Friends (2)" })).toBeTruthy();
  });
});

describe("rail entries", () => {
  it.each([
    [false, ["Chats", "Friends", "Settings"]],
    [true, ["Chats", "Friends", "Admin", "Settings"]],
  ])("an administrator (%s) sees %j", (isAdmin, links) => {
    mount({ isAdmin });
    expect(screen.getAllByRole("link").map((l) => l.getAttribute("title"))).toEqual(links);
  });

  it("keeps Chats active while a conversation is open", () => {
    mount({ path: "/chats/abc" });
    expect(screen.getByRole("link", { name: "Chats" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("link", { name: "Settings" }).getAttribute("aria-current")).toBeNull();
  });

  it.each([
    ["en", "dark", "Light mode"],
    ["en", "light", "Dark mode"],
    ["de", "dark", "Heller Modus"],
    ["de", "light", "Dunkler Modus"],
  ])("in %s with the %s theme the theme button reads %s", async (language, theme, label) => {
    window.localStorage.setItem("velmarin.theme", theme);
    await i18next.changeLanguage(language);
    mount();
    expect(screen.getByRole("button", { name: label })).toBeTruthy();
    await i18next.changeLanguage("en");
    window.localStorage.removeItem("velmarin.theme");
  });
});
