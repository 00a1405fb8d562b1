import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import * as admin from "../../lib/account/admin";
import { initI18n } from "../../lib/i18n";
import { AdminPage } from "./AdminPage";

// Rendering pages is slow on a busy machine; the default 5 s is not a statement about speed.
vi.setConfig({ testTimeout: 30_000 });

const at = "2030-01-01T00:00:00.000Z";
const snapshot: admin.AdminSnapshot = {
  settings: [{ key: "invites_enabled", value: true, updatedAt: at }],
  invites: [
    {
      code: "AAAA",
      createdBy: null,
      usesLimit: null,
      usesCount: 3,
      expiresAt: null,
      disabled: false,
      createdAt: at,
    },
    {
      code: "BBBB",
      createdBy: null,
      usesLimit: 5,
      usesCount: 3,
      expiresAt: at,
      disabled: true,
      createdAt: at,
    },
  ],
  users: [
    {
      userId: "u1",
      username: "zoe",
      displayName: null,
      isAdmin: false,
      banned: false,
      blockedFromInviting: false,
      createdAt: at,
    },
  ],
  conversations: [],
  audit: [],
};

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(() => {
  vi.spyOn(admin, "loadAdminSnapshot").mockResolvedValue(snapshot);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function renderPage() {
  render(<AdminPage />);
  await act(async () => {});
}

describe("the admin page", () => {
  it("lists invites with their uses and status, disabled before expired", async () => {
    await renderPage();
    const [first, second] = screen.getAllByTestId("invite-row");
    expect(first?.textContent).toContain("3/∞");
    expect(first?.textContent).toContain("Never");
    expect(first?.textContent).toContain("Active");
    expect(second?.textContent).toContain("3/5");
    expect(second?.textContent).toContain("Disabled");
  });

  it("the banned pill writes the flag, then one audit entry, then reloads", async () => {
    const order: string[] = [];
    vi.spyOn(admin, "setUserFlag").mockImplementation(async (_c, userId, flag, value) => {
      order.push(`flag ${userId} ${flag} ${value}`);
    });
    vi.spyOn(admin, "logAdminAction").mockImplementation(async (_c, action, target, metadata) => {
      order.push(`log ${action} ${target?.type}:${target?.id} ${JSON.stringify(metadata)}`);
    });
    await renderPage();
    const user = screen.getByTestId("admin-user");
    // Without a display name only the username line shows, and the letter comes from it.
    expect(user.textContent).toContain("Z@zoe");
    await act(async () => fireEvent.click(within(user).getByRole("button", { name: "Banned" })));
    expect(order).toEqual([
      "flag u1 banned true",
      'log user.set_flag user:u1 {"flag":"banned","value":true}',
    ]);
    expect(admin.loadAdminSnapshot).toHaveBeenCalledTimes(2);
  });

  it("a refused flag writes no audit entry", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(admin, "setUserFlag").mockRejectedValue({ message: "ERR_ADMIN_ONLY: no" });
    const log = vi.spyOn(admin, "logAdminAction").mockResolvedValue();
    await renderPage();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Admin" })));
    expect(log).not.toHaveBeenCalled();
  });

  it("copying two codes within 1.4 s marks only the second, for its full 1.4 s", async () => {
    vi.useFakeTimers();
    Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => undefined) } });
    await renderPage();
    const copyButtons = () => screen.getAllByRole("button", { name: /^(Copy|Copied)$/ });
    await act(async () => fireEvent.click(copyButtons()[0] as HTMLElement));
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => fireEvent.click(copyButtons()[1] as HTMLElement));
    expect(copyButtons().map((b) => b.getAttribute("aria-label"))).toEqual(["Copy", "Copied"]);
    await act(async () => vi.advanceTimersByTime(1399));
    expect(copyButtons()[1]?.getAttribute("aria-label")).toBe("Copied");
    await act(async () => vi.advanceTimersByTime(1));
    expect(copyButtons()[1]?.getAttribute("aria-label")).toBe("Copy");
  });

  it("a cancelled confirmation deletes nothing", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(false);
    const remove = vi.spyOn(admin, "deleteInvite").mockResolvedValue();
    await renderPage();
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0] as HTMLElement);
    expect(window.confirm).toHaveBeenCalledWith("Delete AAAA?");
    expect(remove).not.toHaveBeenCalled();
  });

  it("a failed load shows the localised error", async () => {
    vi.spyOn(admin, "loadAdminSnapshot").mockRejectedValue({
      message: "ERR_ADMIN_ONLY: administrators only",
    });
    await renderPage();
    expect(screen.getByRole("alert").textContent).toContain("Only administrators can do this.");
  });
});
