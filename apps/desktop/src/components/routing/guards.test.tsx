import { render, renderHook, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { describe, expect, it } from "vitest";
import type { Device } from "../../lib/devices/devices";
import type { Profile } from "../../lib/account/profiles";
import { AuthContext, useAuth, type AuthContextValue } from "../../providers/AuthProvider";
import { useCall } from "../../providers/CallProvider";
import { useConversationsContext } from "../../providers/ConversationsProvider";
import { useFriendshipsContext } from "../../providers/FriendshipsProvider";
import { useTheme } from "../../providers/ThemeProvider";
import { RequireAdmin, RequireDevice, RequireSession } from "./guards";

const device = { id: "d1" } as Device;
const profile = (isAdmin: boolean) => ({ isAdmin }) as Profile;
const noop = async () => {};

function auth(over: Partial<AuthContextValue>): AuthContextValue {
  return {
    session: null,
    profile: null,
    device: null,
    ready: true,
    deviceLookupDone: false,
    refreshProfile: noop,
    refreshDevice: noop,
    setDevice: () => {},
    signOut: noop,
    ...over,
  };
}

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

function renderAt(path: string, value: AuthContextValue) {
  return render(
    <AuthContext.Provider value={value}>
      <MemoryRouter initialEntries={[path]} future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
        <Routes>
          <Route path="/auth" element={<Where />} />
          <Route path="/" element={<RequireSession />}>
            <Route path="device" element={<Where />} />
            <Route element={<RequireDevice />}>
              <Route path="chats/*" element={<Where />} />
              <Route element={<RequireAdmin />}>
                <Route path="admin" element={<Where />} />
              </Route>
            </Route>
          </Route>
        </Routes>
      </MemoryRouter>
    </AuthContext.Provider>,
  );
}

const session = { user: { id: "u1" } } as AuthContextValue["session"];

describe("route guards", () => {
  it.each([
    { name: "starting", path: "/chats/abc", value: { ready: false }, at: "spinner" },
    { name: "signed out", path: "/chats/abc", value: {}, at: "/auth" },
    { name: "device lookup running", path: "/chats", value: { session }, at: "spinner" },
    { name: "no device", path: "/chats", value: { session, deviceLookupDone: true }, at: "/device" },
    {
      name: "no device, admin page",
      path: "/admin",
      value: { session, deviceLookupDone: true },
      at: "/device",
    },
    { name: "no device, device page", path: "/device", value: { session }, at: "/device" },
    {
      name: "with device",
      path: "/chats/abc",
      value: { session, deviceLookupDone: true, device },
      at: "/chats/abc",
    },
    {
      name: "admin, profile not loaded",
      path: "/admin",
      value: { session, deviceLookupDone: true, device },
      at: "spinner",
    },
    {
      name: "admin page refused",
      path: "/admin",
      value: { session, deviceLookupDone: true, device, profile: profile(false) },
      at: "/chats",
    },
    {
      name: "admin page for an admin",
      path: "/admin",
      value: { session, deviceLookupDone: true, device, profile: profile(true) },
      at: "/admin",
    },
  ])("$name: $path ends at $at", ({ path, value, at }) => {
    const { container } = renderAt(path, auth(value));
    if (at === "spinner") {
      expect(screen.queryByTestId("where")).toBeNull();
      expect(container.querySelector("svg")).not.toBeNull();
    } else {
      expect(screen.getByTestId("where").textContent).toBe(at);
    }
  });
});

describe("provider hooks outside their providers", () => {
  it.each<[string, () => unknown, string]>([
    ["useTheme", useTheme, "useTheme must be used within ThemeProvider"],
    ["useAuth", useAuth, "useAuth must be used inside <AuthProvider>"],
    [
      "useFriendshipsContext",
      useFriendshipsContext,
      "useFriendshipsContext must be used inside <FriendshipsProvider>",
    ],
    [
      "useConversationsContext",
      useConversationsContext,
      "useConversationsContext must be used inside <ConversationsProvider>",
    ],
    ["useCall", useCall, "useCall must be used inside <CallProvider>"],
  ])("%s fails with its text", (_name, hook, text) => {
    const quiet = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener("error", quiet);
    const original = console.error;
    console.error = () => {};
    try {
      expect(() => renderHook(hook)).toThrow(text);
    } finally {
      console.error = original;
      window.removeEventListener("error", quiet);
    }
  });
});
