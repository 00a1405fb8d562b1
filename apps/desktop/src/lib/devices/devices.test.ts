import { beforeEach, describe, expect, it, vi } from "vitest";

// The backend client is the edge: its device listing answers with rows, with nothing, or not at
// all (out of reach). The secret store is the real one the plain page uses.

const backend = vi.hoisted(() => ({
  listing: "down" as
    "down" | { id: string; name: string; platform: string; public_key: string; last_seen_at: null }[],
}));

vi.mock("../backend/supabaseClient", () => {
  const answer = () =>
    backend.listing === "down"
      ? { data: null, error: { message: "TypeError: Failed to fetch", code: "" } }
      : { data: backend.listing, error: null };
  const query = {
    select: () => query,
    eq: () => query,
    order: () => query,
    update: () => query,
    returns: () => Promise.resolve(answer()),
    then: (resolve: (value: unknown) => void) => resolve({ error: null }),
  };
  return {
    supabaseClient: {
      auth: { getUser: async () => ({ data: { user: { id: "u1" } } }) },
      from: () => query,
    },
  };
});

const { currentDeviceIdKey, loadCurrentDevice, storeDevicePrivateKey } = await import("./devices");
const { secretStore, resetSecretStoreSelection } = await import("../secretStore");

const row = { id: "d1", name: "Laptop", platform: "linux", public_key: "\\x0102", last_seen_at: null };

async function installed({ key = true } = {}) {
  window.localStorage.setItem(currentDeviceIdKey("u1"), "d1");
  if (key) await storeDevicePrivateKey(secretStore, "u1", "d1", new Uint8Array(32).fill(3));
}

beforeEach(() => {
  window.localStorage.clear();
  resetSecretStoreSelection();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

describe("the current device when the backend is out of reach", () => {
  it("stands in with the row last seen registered", async () => {
    await installed();
    backend.listing = [row];
    const online = await loadCurrentDevice("u1");
    backend.listing = "down";
    const offline = await loadCurrentDevice("u1");
    expect(offline).toEqual(online);
    expect(offline?.publicKey).toEqual(new Uint8Array([1, 2]));
  });

  it.each([
    ["never seen registered", async () => undefined],
    [
      "seen, then gone from the backend",
      async () => {
        backend.listing = [row];
        await loadCurrentDevice("u1");
        backend.listing = [];
        expect(await loadCurrentDevice("u1")).toBeNull();
      },
    ],
  ])("fails as before when %s", async (_, history) => {
    await installed();
    await history();
    backend.listing = "down";
    await expect(loadCurrentDevice("u1")).rejects.toMatchObject({ message: "TypeError: Failed to fetch" });
  });

  it("needs the private key offline too", async () => {
    await installed();
    backend.listing = [row];
    await loadCurrentDevice("u1");
    await secretStore.removeSecret("quorvin.priv.u1.d1");
    backend.listing = "down";
    expect(await loadCurrentDevice("u1")).toBeNull();
  });
});
