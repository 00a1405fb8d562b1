import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type SessionKey = typeof import("./sessionKey");

// A fresh module per case: the client is made once per page.
let mod: SessionKey;
beforeEach(async () => {
  vi.resetModules();
  mod = await import("./sessionKey");
});
afterEach(() => window.localStorage.clear());

const storageEvent = (key: string, newValue: string | null) =>
  window.dispatchEvent(new StorageEvent("storage", { key, newValue }));

describe("backendWanted", () => {
  // What happens on a page without a session, and whether the backend library is then wanted.
  it.each([
    { name: "nothing", act: () => undefined, wanted: false },
    { name: "the client made for a sign-in", act: () => mod.noteBackendClientMade(), wanted: true },
    {
      name: "another tab storing a session",
      act: () => storageEvent(mod.sessionStorageKey, '{"access_token":"t"}'),
      wanted: true,
    },
    {
      name: "another tab removing the session",
      act: () => storageEvent(mod.sessionStorageKey, null),
      wanted: false,
    },
    { name: "another key stored", act: () => storageEvent("velmarin.theme", "dark"), wanted: false },
  ])("after $name: wanted $wanted", async ({ act, wanted }) => {
    let resolved = false;
    void mod.backendWanted().then(() => (resolved = true));
    act();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(resolved).toBe(wanted);
  });

  it("is wanted at once with a stored session", async () => {
    window.localStorage.setItem(mod.sessionStorageKey, "{}");
    await expect(mod.backendWanted()).resolves.toBeUndefined();
  });

  it("stays wanted once the client was made", async () => {
    mod.noteBackendClientMade();
    await mod.backendWanted();
    await expect(mod.backendWanted()).resolves.toBeUndefined();
  });
});
