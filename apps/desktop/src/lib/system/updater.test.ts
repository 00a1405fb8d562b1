import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { checkForUpdate, installUpdate, isNetworkFailure, progressPercent } from "./updater";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

// The shell's page bridge at the page's edge: commands answered by the test, channels by index.
function installBridge(invoke: Invoke) {
  const callbacks = new Map<number, (value: unknown) => void>();
  let next = 1;
  window.__QUORVIN__ = {
    os: "linux",
    invoke: (cmd, args) => invoke(cmd, args as Record<string, unknown>),
    listen: () => () => undefined,
    transformCallback: (fn) => {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
    postMessage: () => undefined,
  };
  return callbacks;
}

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => undefined));
afterEach(() => {
  delete window.__QUORVIN__;
  vi.restoreAllMocks();
});

describe("update checks", () => {
  it.each([
    ["Could not fetch a valid release JSON from the remote", true],
    ["Network unreachable", true],
    ["operation TIMED OUT", true],
    ["request time out", true],
    ["Failed to fetch", true],
    ["Connection refused", true],
    ["the signature of the update is invalid", false],
    ["unexpected manifest", false],
  ])("%j counts as a network failure: %s", (message, network) => {
    expect(isNetworkFailure(new Error(message))).toBe(network);
  });

  it("logs only failures that are not the network's, and offers nothing either way", async () => {
    installBridge(async () => {
      throw "Connection refused";
    });
    expect(await checkForUpdate()).toMatchObject({ available: false });
    expect(console.warn).not.toHaveBeenCalled();
    installBridge(async () => {
      throw "bad signature";
    });
    expect(await checkForUpdate()).toMatchObject({ available: false });
    expect(console.warn).toHaveBeenCalledWith("checkForUpdate failed", "bad signature");
  });

  it("never calls the plugin outside the desktop shell", async () => {
    expect(window.__QUORVIN__).toBeUndefined();
    expect(await checkForUpdate()).toEqual({ available: false, version: null, notes: null, error: null });
  });
});

describe("installing", () => {
  it.each([
    [1000, [250, 250, 250], [0, 25, 50, 75, 75]],
    [undefined, [250, 250], [null, null, null, null]],
  ])("with length %s and chunks %j the card shows %j", async (contentLength, chunks, shown) => {
    const callbacks = installBridge(async (cmd, args) => {
      if (cmd === "plugin:updater|check") {
        return { rid: 7, currentVersion: "1.0.0", version: "1.1.0", body: "notes", rawJson: {} };
      }
      const channel = Number(String(JSON.parse(JSON.stringify(args?.onEvent))).split(":")[1]);
      const send = callbacks.get(channel);
      const events = [
        { event: "Started", data: contentLength === undefined ? {} : { contentLength } },
        ...chunks.map((chunkLength) => ({ event: "Progress", data: { chunkLength } })),
        { event: "Finished" },
      ];
      events.forEach((message, index) => send?.({ message, index }));
      return null;
    });
    expect(await checkForUpdate()).toEqual({
      available: true,
      version: "1.1.0",
      notes: "notes",
      error: null,
    });
    const seen: (number | null)[] = [];
    await installUpdate((downloaded, total) => seen.push(progressPercent(downloaded, total)));
    expect(seen).toEqual(shown);
    await expect(installUpdate(() => undefined)).rejects.toThrow("no pending update");
  });
});
