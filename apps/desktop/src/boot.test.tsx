import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const order = vi.hoisted(() => [] as string[]);
vi.mock("./lib/system/crashRecovery", () => ({ installCrashRecovery: () => order.push("crash recovery") }));
vi.mock("./lib/i18n", () => ({
  initialLocale: () => "en",
  initI18n: async () => order.push("localisation"),
  i18next: { isInitialized: false },
}));
vi.mock("./lib/crypto/installCryptoBackend", () => ({
  installCryptoBackend: async () => {
    order.push("crypto backend");
    if (failCrypto.value) throw new Error("sodium failed");
  },
}));
// The test build's hooks load libsodium themselves; the order here is boot's own.
vi.mock("./testHooks", () => ({}));
// Whether a session is stored, and the moment the page wants the backend library (at once with
// a stored session, else when released).
const wanted = vi.hoisted(() => ({ stored: true, release: () => {} }));
vi.mock("./lib/backend/sessionKey", () => ({
  hasStoredSession: () => wanted.stored,
  backendWanted: () =>
    wanted.stored ? Promise.resolve() : new Promise<void>((resolve) => (wanted.release = resolve)),
}));
const renderedAt = vi.hoisted(() => [] as string[]);
vi.mock("./AppRoot", () => ({
  AppRoot: () => {
    renderedAt.push(window.location.pathname);
    order.push("render");
    return <p>app</p>;
  },
}));
const failCrypto = vi.hoisted(() => ({ value: false }));

import { boot } from "./boot";

beforeEach(() => {
  order.length = 0;
  renderedAt.length = 0;
  failCrypto.value = false;
  wanted.stored = true;
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("boot", () => {
  // A stored session leads to pages that need libsodium at once; the sign-in page needs none
  // until it starts a sign-in.
  it.each([
    {
      stored: true,
      booted: ["crash recovery", "localisation", "crypto backend", "render", "render"],
      wanted: ["crash recovery", "localisation", "crypto backend", "render", "render"],
    },
    {
      stored: false,
      booted: ["crash recovery", "localisation", "render", "render"],
      wanted: ["crash recovery", "localisation", "render", "render", "crypto backend"],
    },
  ])("with a stored session $stored: $booted, then $wanted", async ({ stored, booted, wanted: after }) => {
    wanted.stored = stored;
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => boot());
    expect(order).toEqual(booted);
    await act(async () => wanted.release());
    expect(order).toEqual(after);
  });

  // The window opens on the entry document; its first render is already the page the routes
  // would redirect to, and any other path is left as it is.
  it.each([
    { opened: "/index.html", stored: false, first: "/auth" },
    { opened: "/index.html", stored: true, first: "/chats" },
    { opened: "/", stored: false, first: "/auth" },
    { opened: "/", stored: true, first: "/chats" },
    { opened: "/auth/callback", stored: false, first: "/auth/callback" },
    { opened: "/chats/c1", stored: true, first: "/chats/c1" },
  ])(
    "opened on $opened with a stored session $stored, it first renders $first",
    async ({ opened, stored, first }) => {
      window.history.replaceState(null, "", opened);
      wanted.stored = stored;
      document.body.innerHTML = '<div id="root"></div>';
      await act(async () => boot());
      expect(renderedAt[0]).toBe(first);
      window.history.replaceState(null, "", "/");
    },
  );

  it.each([
    { name: "the root element is missing", root: false, crypto: false, shown: null },
    {
      name: "the crypto backend fails",
      root: true,
      crypto: true,
      shown: "Boot failed. Check the browser console.",
    },
  ])("when $name it logs and shows the boot failure", async ({ root, crypto, shown }) => {
    if (root) document.body.innerHTML = '<div id="root"><p>old</p></div>';
    failCrypto.value = crypto;
    await act(async () => boot());
    expect(console.error).toHaveBeenCalledWith("boot failed", expect.any(Error));
    expect(document.querySelector("#root pre")?.textContent ?? null).toBe(shown);
    expect(document.querySelector("#root p")).toBeNull();
  });
});
