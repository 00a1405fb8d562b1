import { describe, expect, it } from "vitest";
import { conversationWithAnn } from "../../test/conversationFixture";
import type { ConversationSummary } from "./conversations";
import {
  classifyIncoming,
  createCatchUpGate,
  createCoalescedRunner,
  unreadAfterRefresh,
  type IncomingContext,
} from "./conversationsUnread";

const now = Date.parse("2030-05-01T12:00:00.000Z");

const conversation = (over: Partial<ConversationSummary> = {}) => conversationWithAnn("c1", over);

const base: IncomingContext = {
  userId: "me",
  activeConversationId: null,
  windowFocused: true,
  presence: "online",
  conversation: conversation(),
  now,
};
const texts = { newMessage: "Neue Nachricht" };

describe("a new message from the conversation channel", () => {
  it.each<[string, { sender?: string; context?: Partial<IncomingContext> }, unknown]>([
    ["own message, sent from another device", { sender: "me" }, { kind: "own" }],
    [
      "into the open conversation, window focused",
      { context: { activeConversationId: "c1" } },
      { kind: "read" },
    ],
    [
      "into the open conversation, window unfocused",
      { context: { activeConversationId: "c1", windowFocused: false } },
      { kind: "unread", alert: { title: "Ann", body: "Neue Nachricht" } },
    ],
    [
      "into another conversation while the window has focus",
      { context: { activeConversationId: "c2" } },
      { kind: "unread", alert: { title: "Ann", body: "Neue Nachricht" } },
    ],
    [
      "muted conversation",
      { context: { conversation: conversation({ mutedUntil: "2030-05-01T13:00:00Z" }) } },
      { kind: "unread", alert: null },
    ],
    [
      "a mute that has run out",
      { context: { conversation: conversation({ mutedUntil: "2030-05-01T11:00:00Z" }) } },
      { kind: "unread", alert: { title: "Ann", body: "Neue Nachricht" } },
    ],
    ['presence "dnd"', { context: { presence: "dnd" } }, { kind: "unread", alert: null }],
    [
      'presence "invisible" silences nothing',
      { context: { presence: "invisible" } },
      { kind: "unread", alert: { title: "Ann", body: "Neue Nachricht" } },
    ],
    [
      "an archived conversation is like any other",
      { context: { conversation: conversation({ archived: true }) } },
      { kind: "unread", alert: { title: "Ann", body: "Neue Nachricht" } },
    ],
    [
      "a group without a name",
      { context: { conversation: conversation({ type: "group" }) } },
      { kind: "unread", alert: { title: "Neue Nachricht · Ann", body: "Neue Nachricht" } },
    ],
    [
      "a named group",
      { context: { conversation: conversation({ type: "group", name: "Trip" }) } },
      { kind: "unread", alert: { title: "Trip · Ann", body: "Neue Nachricht" } },
    ],
    [
      "a sender who is not among the members",
      { sender: "zed" },
      { kind: "unread", alert: { title: "…", body: "Neue Nachricht" } },
    ],
    [
      "a conversation not in the list yet",
      { context: { conversation: undefined } },
      { kind: "unread", alert: { title: "…", body: "Neue Nachricht" } },
    ],
  ])("%s", (_name, { sender = "ann", context = {} }, expected) => {
    expect(
      classifyIncoming({ conversationId: "c1", senderId: sender }, { ...base, ...context }, texts),
    ).toEqual(expected);
  });
});

describe("counts after a refresh", () => {
  it("holds one entry per listed conversation, the open one read", () => {
    const list = [conversation({ id: "a" }), conversation({ id: "b" }), conversation({ id: "c" })];
    expect(unreadAfterRefresh(list, { a: 2, b: 5, gone: 9 }, "b")).toEqual({ a: 2, b: 0, c: 0 });
  });
});

describe("catch-up cadence", () => {
  it.each([
    [
      [0, 10_000],
      [true, false],
    ],
    [
      [0, 10_000, 31_000],
      [true, false, true],
    ],
    [
      [0, 29_999, 30_000, 30_001],
      [true, false, true, false],
    ],
  ])("events at %j", (times, expected) => {
    let clock = 0;
    const gate = createCatchUpGate(30_000, () => clock);
    expect(
      times.map((t) => {
        clock = t;
        return gate();
      }),
    ).toEqual(expected);
  });
});

describe("coalesced refreshes", () => {
  it("folds a burst into one more run after the running one", async () => {
    const started: number[] = [];
    const releases: (() => void)[] = [];
    const run = createCoalescedRunner(
      () =>
        new Promise<void>((resolve) => {
          started.push(started.length);
          releases.push(resolve);
        }),
    );
    const first = run();
    const burst = [run(), run(), run()];
    expect(started).toHaveLength(1);
    releases[0]?.();
    await first;
    await Promise.resolve();
    expect(started).toHaveLength(2);
    releases[1]?.();
    await Promise.all(burst);
    expect(started).toHaveLength(2);
  });

  it("runs again after a failed run", async () => {
    let calls = 0;
    const run = createCoalescedRunner(async () => {
      calls += 1;
      if (calls === 1) throw new Error("offline");
    });
    const failed = run();
    const next = run();
    await expect(failed).rejects.toThrow("offline");
    await next;
    expect(calls).toBe(2);
  });
});
