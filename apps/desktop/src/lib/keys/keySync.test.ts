import type { SupabaseClient } from "@supabase/supabase-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isIgnorableShareError, resetKeySyncRuns, startKeySync } from "./keySync";
import type { SecretStore } from "../secretStore";

describe("errors the gap fill skips", () => {
  it.each([
    [{ status: 403 }, true],
    [{ code: "42501", message: "ERR_NOT_MEMBER: not an accepted member" }, true],
    [{ code: 23505, message: "duplicate key" }, true],
    [{ message: "new row violates", details: "row-level security policy" }, true],
    [new Error("cannot share conv key — own device does not have it yet"), true],
    [{ message: "Forbidden" }, true],
    [{ status: 500, code: "P0001", message: "ERR_KEY_VERSION_INVALID" }, false],
    [new Error("network down"), false],
    ["does not have it yet", false],
    [null, false],
  ])("%j: %s", (err, ignorable) => expect(isIgnorableShareError(err)).toBe(ignorable));
});

describe("startKeySync", () => {
  // The backend client at the edge: reads answer with no rows; realtime channels are recorded.
  function fakeClient() {
    const reads: string[] = [];
    const channels: { name: string; listeners: string[]; removed: boolean }[] = [];
    const query = (table: string) => {
      let one = false;
      const q = {
        select: () => q,
        eq: () => q,
        in: () => q,
        returns: () => q,
        maybeSingle: () => {
          one = true;
          return q;
        },
        then: (resolve: (v: unknown) => void) => {
          reads.push(table);
          resolve({ data: one ? null : [], error: null });
        },
      };
      return q;
    };
    const client = {
      from: query,
      channel: (name: string) => {
        const entry = { name, listeners: [] as string[], removed: false };
        channels.push(entry);
        const ch = {
          on: (_type: string, filter: { event: string; table: string }) => {
            entry.listeners.push(`${filter.event} ${filter.table}`);
            return ch;
          },
          subscribe: () => ch,
          entry,
        };
        return ch;
      },
      removeChannel: async (ch: { entry: { removed: boolean } }) => {
        ch.entry.removed = true;
      },
    } as unknown as SupabaseClient;
    return { client, reads, channels };
  }
  const store: SecretStore = {
    getSecret: async () => new Uint8Array(32).fill(1),
    setSecret: async () => undefined,
    removeSecret: async () => undefined,
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  beforeEach(() => resetKeySyncRuns());
  afterEach(() => vi.restoreAllMocks());

  it("fills gaps once per user and device in a page, however often it starts", async () => {
    const { client, reads } = fakeClient();
    for (let i = 0; i < 3; i++) {
      const stop = startKeySync("u1", "d1", { client, secretStore: store });
      await settle();
      stop();
    }
    expect(reads.filter((t) => t === "conversation_members")).toHaveLength(1);
    const stop = startKeySync("u1", "d2", { client, secretStore: store });
    await settle();
    stop();
    expect(reads.filter((t) => t === "conversation_members")).toHaveLength(2);
  });

  it("listens for new devices, accepted members and broken wraps on its own channel, and removes it on stop", async () => {
    const { client, channels } = fakeClient();
    const stop = startKeySync("u1", "d1", { client, secretStore: store });
    expect(channels[0]?.name).toBe("device-key-sync:d1");
    expect(channels[0]?.listeners).toEqual([
      "INSERT devices",
      "INSERT conversation_members",
      "UPDATE conversation_members",
      "UPDATE conversation_keys",
    ]);
    stop();
    expect(channels[0]?.removed).toBe(true);
  });
});
