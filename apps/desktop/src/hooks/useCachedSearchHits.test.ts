import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MessageCache } from "../lib/messages/messageCache";
import { openTestSqlite, type TestSqlite } from "../test/sqliteConnection";

// A real SQLite behind the cache; its searches can be held back to answer out of order.
const holder = vi.hoisted(() => ({ cache: null as MessageCache | null }));
vi.mock("../lib/messages/messageCache", async (importOriginal) => {
  const real = await importOriginal<typeof import("../lib/messages/messageCache")>();
  return {
    ...real,
    searchCachedMessages: (...args: Parameters<MessageCache["searchCachedMessages"]>) =>
      holder.cache!.searchCachedMessages(...args),
  };
});

const { createMessageCache } = await import("../lib/messages/messageCache");
const { useCachedSearchHits } = await import("./useCachedSearchHits");

let db: TestSqlite;
let held: (() => void)[] = [];
let holding = false;

beforeEach(async () => {
  db = openTestSqlite();
  const select = db.select.bind(db);
  db.select = (async (query: string, values?: never[]) => {
    if (holding) await new Promise<void>((resolve) => held.push(resolve));
    return select(query, values);
  }) as TestSqlite["select"];
  holder.cache = createMessageCache(async () => db);
  const at = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 1000).toISOString();
  const base = { senderId: "u", senderDeviceId: null, replyToId: null, editedAt: null, deletedAt: null };
  await holder.cache.persistMessages("c1", [
    { ...base, id: "m1", createdAt: at(1), plaintext: "alpha beta" },
    { ...base, id: "m2", createdAt: at(2), plaintext: "alphabet soup" },
  ]);
  await holder.cache.persistMessages("c2", [{ ...base, id: "m3", createdAt: at(3), plaintext: "alpha" }]);
});
afterEach(() => {
  holding = false;
  held = [];
  db.close();
});

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

function mount(conversationId: string | null, query: string) {
  return renderHook(
    (p: { conversationId: string | null; query: string }) => useCachedSearchHits(p.conversationId, p.query),
    {
      initialProps: { conversationId, query },
    },
  );
}

describe("cached hits of the conversation search", () => {
  it.each([
    ["c1", "alpha", ["m2", "m1"]],
    ["c1", "  soup ", ["m2"]],
    ["c2", "alpha", ["m3"]],
    ["c1", "a", []],
    ["c1", "  ", []],
    [null, "alpha", []],
  ])("%s %j gives %j", async (conversationId, query, ids) => {
    const hook = mount(conversationId, query);
    await settle();
    expect(hook.result.current.map((m) => m.id)).toEqual(ids);
  });

  it("drops an answer that comes after the query changed, and never shows stale hits", async () => {
    const hook = mount("c1", "alpha");
    await settle();
    holding = true;
    hook.rerender({ conversationId: "c1", query: "soup" });
    expect(hook.result.current).toEqual([]);
    hook.rerender({ conversationId: "c1", query: "beta" });
    await settle();
    const [forSoup, forBeta] = held;
    forBeta!();
    await settle();
    forSoup!();
    await settle();
    expect(hook.result.current.map((m) => m.id)).toEqual(["m1"]);
  });
});
