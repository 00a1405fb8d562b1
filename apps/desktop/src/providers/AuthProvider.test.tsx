import { act, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { i18next, initI18n } from "../lib/i18n";
import { sessionStorageKey } from "../lib/backend/sessionKey";
import type { Profile } from "../lib/account/profiles";
import { AuthProvider, useAuth, type AuthContextValue } from "./AuthProvider";

const backend = vi.hoisted(() => ({
  getSession: vi.fn(),
  getUser: vi.fn(),
  onAuthStateChange: vi.fn(),
  fetchProfile: vi.fn(),
  updateProfile: vi.fn(),
  signOutLocal: vi.fn(),
}));
vi.mock("../lib/backend/supabaseClient", () => ({
  supabaseClient: {
    auth: {
      getSession: backend.getSession,
      getUser: backend.getUser,
      onAuthStateChange: backend.onAuthStateChange,
    },
  },
}));
vi.mock("../lib/account/profiles", () => ({
  fetchProfile: backend.fetchProfile,
  updateProfile: backend.updateProfile,
}));
vi.mock("../lib/account/auth", () => ({ signOutLocal: backend.signOutLocal }));
// When the page wants the backend library; by default at once.
const wanted = vi.hoisted(() => ({ wait: vi.fn(() => Promise.resolve()) }));
vi.mock("../lib/backend/sessionKey", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/backend/sessionKey")>()),
  backendWanted: wanted.wait,
}));

const session = { user: { id: "u1" }, access_token: "t" };
const profile = (presenceState: Profile["presenceState"], locale: Profile["locale"] = "en"): Profile => ({
  userId: "u1",
  username: "eva",
  displayName: "Eva",
  avatarUrl: null,
  statusMessage: null,
  presenceState,
  showReadReceipts: true,
  allowDmsFromStrangers: true,
  isAdmin: false,
  locale,
});

// A chunk's first load takes its time on a busy machine.
const backendLoad = { timeout: 15_000, interval: 20 };

let seen: AuthContextValue | null = null;
function Probe() {
  seen = useAuth();
  return null;
}

async function mount() {
  render(
    <AuthProvider>
      <Probe />
    </AuthProvider>,
  );
  // The provider loads its backend side as a chunk of its own before it asks for the session.
  await vi.waitFor(() => expect(backend.onAuthStateChange).toHaveBeenCalled(), backendLoad);
  for (let i = 0; i < 5; i++) await act(async () => undefined);
}

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(() => {
  seen = null;
  for (const fn of Object.values(backend)) fn.mockReset();
  backend.getSession.mockResolvedValue({ data: { session } });
  backend.onAuthStateChange.mockReturnValue({ data: { subscription: { unsubscribe: vi.fn() } } });
  backend.signOutLocal.mockResolvedValue(undefined);
  backend.fetchProfile.mockResolvedValue(profile("online"));
  backend.updateProfile.mockResolvedValue(profile("online"));
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("readiness before the backend side has loaded", () => {
  afterEach(() => window.localStorage.removeItem(sessionStorageKey));

  // Nothing stored: the sign-in page must not wait for the backend library to paint.
  it.each([
    { stored: false, readyAtOnce: true },
    { stored: true, readyAtOnce: false },
  ])("stored session $stored: ready at the first render $readyAtOnce", async ({ stored, readyAtOnce }) => {
    if (stored) window.localStorage.setItem(sessionStorageKey, JSON.stringify(session));
    backend.getUser.mockResolvedValue({ error: null });
    render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    expect(seen?.ready).toBe(readyAtOnce);
    expect(backend.getSession).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(seen?.session).not.toBeNull(), backendLoad);
    expect(seen?.ready).toBe(true);
  });

  it("nothing stored: the backend library is not asked for before the page wants it", async () => {
    backend.getUser.mockResolvedValue({ error: null });
    let want = () => {};
    wanted.wait.mockImplementationOnce(() => new Promise<void>((resolve) => (want = resolve)));
    render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    await vi.waitFor(() => expect(wanted.wait).toHaveBeenCalled(), backendLoad);
    for (let i = 0; i < 5; i++) await act(async () => undefined);
    expect(backend.onAuthStateChange).not.toHaveBeenCalled();
    await act(async () => want());
    await vi.waitFor(() => expect(backend.onAuthStateChange).toHaveBeenCalled(), backendLoad);
  });
});

describe("stored session at start", () => {
  it.each([
    { name: "confirmed", answer: () => Promise.resolve({ error: null }), kept: true, warning: null },
    {
      name: "rejected with 401",
      answer: () => Promise.resolve({ error: { status: 401 } }),
      kept: false,
      warning: null,
    },
    {
      name: "rejected with 403",
      answer: () => Promise.resolve({ error: { status: 403 } }),
      kept: false,
      warning: null,
    },
    {
      name: "unreachable server",
      answer: () => Promise.resolve({ error: { status: 0, message: "Failed to fetch" } }),
      kept: true,
      warning: "auth.getUser failed, keeping cached session:",
    },
    {
      name: "a rejected call",
      answer: () => Promise.reject(new Error("boom")),
      kept: true,
      warning: "auth.getUser rejected, keeping cached session:",
    },
  ])("$name: kept $kept", async ({ answer, kept, warning }) => {
    backend.getUser.mockImplementation(answer);
    await mount();
    expect(seen?.ready).toBe(true);
    expect(seen?.session !== null).toBe(kept);
    expect(backend.signOutLocal).toHaveBeenCalledTimes(kept ? 0 : 1);
    if (warning) expect(console.warn).toHaveBeenCalledWith(warning, expect.anything());
    if (kept) {
      // No device is registered yet, so the lookup ends without one.
      expect(seen?.deviceLookupDone).toBe(true);
      expect(seen?.device).toBeNull();
    }
  });
});

describe("interface language and the profile's language", () => {
  beforeEach(() => backend.getUser.mockResolvedValue({ error: null }));
  afterEach(async () => {
    await i18next.changeLanguage("en");
  });

  it("the profile's language applies at sign-in", async () => {
    backend.fetchProfile.mockResolvedValue(profile("online", "de"));
    await mount();
    expect(i18next.language).toBe("de");
  });

  it("a local switch survives the profile reload that it causes", async () => {
    await mount();
    const loads = backend.fetchProfile.mock.calls.length;
    await act(async () => {
      await i18next.changeLanguage("de");
    });
    for (let i = 0; i < 5; i++) await act(async () => undefined);
    expect(backend.fetchProfile.mock.calls.length).toBeGreaterThan(loads);
    expect(i18next.language).toBe("de");
  });

  it("a changed profile language applies again", async () => {
    await mount();
    backend.fetchProfile.mockResolvedValue(profile("online", "de"));
    await act(async () => seen?.refreshProfile());
    expect(i18next.language).toBe("de");
  });
});

describe("presence at start and sign-out", () => {
  it.each([
    { stored: "offline", flips: true },
    { stored: "dnd", flips: false },
    { stored: "invisible", flips: false },
  ] as const)("a stored $stored flips online: $flips", async ({ stored, flips }) => {
    backend.getUser.mockResolvedValue({ error: null });
    backend.fetchProfile.mockResolvedValue(profile(stored));
    await mount();
    const calls = backend.updateProfile.mock.calls.map((c) => c[1]);
    expect(calls).toEqual(flips ? [{ presenceState: "online" }] : []);
  });

  it("writes offline before signing out, and signs out even when that write fails", async () => {
    backend.getUser.mockResolvedValue({ error: null });
    await mount();
    backend.updateProfile.mockRejectedValueOnce(new Error("offline"));
    await act(async () => seen?.signOut());
    expect(backend.updateProfile).toHaveBeenLastCalledWith(expect.anything(), { presenceState: "offline" });
    expect(console.warn).toHaveBeenCalledWith("offline update before sign-out failed", expect.any(Error));
    expect(backend.signOutLocal).toHaveBeenCalledTimes(1);
  });

  it.each([
    { stored: "online", writes: true },
    { stored: "invisible", writes: false },
  ] as const)("closing the page of a user in $stored writes offline: $writes", async ({ stored, writes }) => {
    backend.getUser.mockResolvedValue({ error: null });
    backend.fetchProfile.mockResolvedValue(profile(stored));
    await mount();
    backend.updateProfile.mockClear();
    window.dispatchEvent(new Event("pagehide"));
    expect(backend.updateProfile.mock.calls.map((c) => c[1])).toEqual(
      writes ? [{ presenceState: "offline" }] : [],
    );
  });
});
