import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../lib/i18n";
import type { Profile } from "../lib/account/profiles";
import { AuthContext, type AuthContextValue } from "../providers/AuthProvider";
import { PresencePicker } from "./PresencePicker";

const updateProfile = vi.hoisted(() => vi.fn());
vi.mock("../lib/account/profiles", async (original) => ({
  ...(await original<typeof import("../lib/account/profiles")>()),
  updateProfile,
}));
vi.mock("../lib/backend/supabaseClient", () => ({ supabaseClient: {} }));

const refreshProfile = vi.fn(async () => {});
function renderPicker(profile: Partial<Profile> | null) {
  const value = {
    profile: profile
      ? ({ displayName: "Eva", username: "eva", avatarUrl: null, ...profile } as Profile)
      : null,
    refreshProfile,
  } as unknown as AuthContextValue;
  render(
    <AuthContext.Provider value={value}>
      <PresencePicker />
    </AuthContext.Provider>,
  );
}
const openMenu = () => fireEvent.click(screen.getByRole("button", { expanded: false }));
const patches = () => updateProfile.mock.calls.map((c) => c[1]);

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(() => {
  updateProfile.mockReset().mockResolvedValue({});
  refreshProfile.mockClear();
});

describe("presence picker", () => {
  it.each([
    { state: "online", message: "  lunch  ", subtitle: "lunch" },
    { state: "dnd", message: "   ", subtitle: "Do not disturb" },
    { state: "offline", message: "lunch", subtitle: "Offline" },
  ] as const)("in $state with $message shows $subtitle", ({ state, message, subtitle }) => {
    renderPicker({ presenceState: state, statusMessage: message });
    expect(screen.getByText(subtitle)).toBeTruthy();
  });

  it("shows a dash without a profile", () => {
    renderPicker(null);
    expect(screen.getByText("—")).toBeTruthy();
  });

  it("sends nothing for the current state, and the new state then reloads the profile", async () => {
    renderPicker({ presenceState: "online", statusMessage: null });
    openMenu();
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: /Online/ })));
    expect(patches()).toEqual([]);
    openMenu();
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: /Do not disturb/ })));
    expect(patches()).toEqual([{ presenceState: "dnd" }]);
    expect(refreshProfile).toHaveBeenCalledTimes(1);
  });

  it.each([
    { typed: "x".repeat(130), sent: [{ statusMessage: "x".repeat(128) }] },
    { typed: "   ", sent: [{ statusMessage: null }] },
    { typed: "  busy ", sent: [] },
  ])("saving $typed sends $sent", async ({ typed, sent }) => {
    renderPicker({ presenceState: "online", statusMessage: "busy" });
    openMenu();
    const input = screen.getByPlaceholderText("Set status…");
    fireEvent.change(input, { target: { value: typed } });
    await act(async () => fireEvent.blur(input));
    expect(patches()).toEqual(sent);
  });
});
