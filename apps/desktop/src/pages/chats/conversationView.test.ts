import { describe, expect, it } from "vitest";
import type { Message } from "../../lib/messages/message";
import {
  countArrivals,
  cyclicIndex,
  emptySearchFilter,
  firstWindowSize,
  grownWindow,
  isAtBottom,
  staysAtBottom,
  quoteFor,
  runFlags,
  searchCandidates,
  searchMatches,
  senderNameFor,
  unreadDividerIndex,
  windowStart,
  type NameContext,
  type SearchFilter,
} from "./conversationView";

const file = {
  id: "f",
  storagePath: "c/f.bin",
  mimeType: "text/plain",
  sizeBytes: 1,
  keyB64: "",
  nonceB64: "",
};

let serial = 0;
function message(over: Partial<Message> = {}): Message {
  serial += 1;
  return {
    id: `m${serial}`,
    conversationId: "c",
    senderId: "anna",
    senderDeviceId: null,
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    createdAt: new Date(Date.UTC(2026, 2, 1, 10, 0, serial)).toISOString(),
    plaintext: "hi",
    ...over,
  };
}

const call = '{"v":1,"type":"call_event","status":"ended","mediaKind":"audio","durationSec":3}';

describe("unread divider", () => {
  it.each([
    [5, 40, 35],
    [40, 40, 0],
    [0, 40, null],
    [120, 100, null],
  ])("%d unread among %d loaded stands above index %j", (unread, loaded, index) => {
    expect(unreadDividerIndex(unread, loaded)).toBe(index);
  });
});

describe("scrolling", () => {
  it.each([
    [1000, 400, 500, false],
    [1000, 421, 500, true],
    [1000, 420, 500, false],
    [500, 0, 500, true],
  ])("height %d, top %d, view %d: at bottom %s", (h, top, view, bottom) => {
    expect(isAtBottom(h, top, view)).toBe(bottom);
  });

  // An image that finished loading grows the list before the list follows it: the scroll event
  // then sees the reader short of the bottom although they never moved.
  it.each([
    ["content grew under a reader at the bottom", true, 500, 500, true],
    ["the reader scrolled up", true, 500, 300, false],
    ["the reader was up already and moved down a little", false, 300, 320, false],
    ["the reader reached the bottom again", false, 300, 781, true],
  ])("%s", (_, wasAtBottom, previousTop, scrollTop, stays) => {
    expect(
      staysAtBottom(wasAtBottom, previousTop, { scrollHeight: 1600, scrollTop, clientHeight: 800 }),
    ).toBe(stays);
  });

  it("counts only others' new messages, and nothing into an empty list", () => {
    const a = message();
    const mine = message({ senderId: "me" });
    const b = message();
    const c = message();
    expect(countArrivals([a], [a, mine, b, c], "me")).toBe(2);
    expect(countArrivals([], [a, b], "me")).toBe(0);
    expect(countArrivals([a, b], [b], "me")).toBe(0);
  });

  it("renders 150, then 300, then all 400", () => {
    let size = firstWindowSize;
    const sizes = [size];
    while (windowStart(400, size) > 0) {
      size = grownWindow(size, 400);
      sizes.push(size);
    }
    expect(sizes).toEqual([150, 300, 400]);
    expect(windowStart(100, 150)).toBe(0);
    expect(grownWindow(150, 100)).toBe(150);
  });
});

describe("runs of one sender", () => {
  it("group consecutive messages of a sender, broken by call cards", () => {
    const list = [
      message({ senderId: "a" }),
      message({ senderId: "a" }),
      message({ senderId: "a", plaintext: call }),
      message({ senderId: "a" }),
      message({ senderId: "b" }),
      message({ senderId: "b", plaintext: null }),
    ];
    expect(list.map((_, i) => runFlags(list, i))).toEqual([
      { groupedWithPrev: false, isLastOfRun: false },
      { groupedWithPrev: true, isLastOfRun: true },
      { groupedWithPrev: true, isLastOfRun: false },
      { groupedWithPrev: false, isLastOfRun: true },
      { groupedWithPrev: false, isLastOfRun: false },
      { groupedWithPrev: true, isLastOfRun: true },
    ]);
  });
});

describe("names and quotes", () => {
  const context: NameContext = {
    userId: "me",
    youText: "You",
    members: [
      { userId: "me", profile: { userId: "me", username: "me", displayName: "Myself", avatarUrl: null } },
      { userId: "anna", profile: { userId: "anna", username: "anna", displayName: "Anna", avatarUrl: null } },
      { userId: "gone", profile: null },
    ],
    peer: { userId: "peer", username: "pat", displayName: "Pat", avatarUrl: null },
  };
  const texts = { unavailable: "Message not available", pollPrefix: "Umfrage: " };

  it.each([
    ["me", "You"],
    ["anna", "Anna"],
    ["gone", "Pat"],
    ["stranger", "Pat"],
  ])("%s is named %s", (id, name) => {
    expect(senderNameFor(id, context)).toBe(name);
  });

  it("names nobody without members or peer", () => {
    expect(senderNameFor("x", { ...context, members: [], peer: null })).toBe("?");
  });

  const long = "x".repeat(130);
  const quoted = [
    message({ id: "text", senderId: "anna", plaintext: long }),
    message({
      id: "poll",
      senderId: "me",
      plaintext: '{"v":1,"type":"poll","question":"Lunch?","options":[]}',
    }),
    message({ id: "file", plaintext: JSON.stringify({ v: 1, text: "", attachments: [file] }) }),
    message({ id: "deleted", plaintext: "secret", deletedAt: "2026-03-01T11:00:00Z" }),
    message({ id: "call", plaintext: call }),
  ];
  const byId = new Map(quoted.map((m) => [m.id, m]));

  it.each([
    ["text", { senderName: "Anna", snippet: `${"x".repeat(120)}…`, isAttachment: false, deleted: false }],
    ["poll", { senderName: "You", snippet: "Umfrage: Lunch?", isAttachment: false, deleted: false }],
    ["file", { senderName: "Anna", snippet: "", isAttachment: true, deleted: false }],
    ["deleted", { senderName: "Anna", snippet: "secret", isAttachment: false, deleted: true }],
    ["call", { senderName: "Anna", snippet: "", isAttachment: false, deleted: false }],
    ["missing", { senderName: "…", snippet: "Message not available", isAttachment: false, deleted: false }],
  ])("a reply to %s", (id, expected) => {
    expect(quoteFor(id, byId, context, texts)).toEqual({ id, ...expected });
  });

  it("a message that replies to nothing has no quote", () => {
    expect(quoteFor(null, byId, context, texts)).toBeNull();
  });
});

describe("in-conversation search", () => {
  const at = (day: string, time: string) => `${day}T${time}Z`;
  const list = [
    message({ id: "early", createdAt: at("2026-03-01", "00:00:00.000"), plaintext: "Hello World" }),
    message({
      id: "late",
      createdAt: at("2026-03-01", "23:59:59.999"),
      plaintext: "hello again",
      senderId: "me",
    }),
    message({ id: "next", createdAt: at("2026-03-02", "00:00:00.000"), plaintext: "HELLO tomorrow" }),
    message({
      id: "deleted",
      createdAt: at("2026-03-01", "12:00:00.000"),
      plaintext: "hello",
      deletedAt: "x",
    }),
    message({ id: "locked", createdAt: at("2026-03-01", "12:00:00.000"), plaintext: null }),
    message({
      id: "file",
      createdAt: at("2026-03-01", "13:00:00.000"),
      plaintext: JSON.stringify({ v: 1, text: "hello file", attachments: [file] }),
    }),
    message({
      id: "poll",
      createdAt: at("2026-03-01", "14:00:00.000"),
      plaintext: '{"v":1,"type":"poll","question":"hello?","options":[]}',
    }),
  ];
  const ids = (filter: Partial<SearchFilter>) =>
    searchMatches(list, { ...emptySearchFilter, ...filter }).map((m) => m.id);

  it.each<[string, Partial<SearchFilter>, string[]]>([
    ["no filter matches nothing", {}, []],
    ["a blank query is no filter", { query: "   " }, []],
    [
      "the query ignores case, never matches deleted or undecryptable ones",
      { query: "HELLO" },
      ["early", "late", "next", "file"],
    ],
    [
      "a to day equal to the from day covers the whole UTC day",
      { from: "2026-03-01", to: "2026-03-01" },
      ["early", "late", "file"],
    ],
    ["from alone", { from: "2026-03-02" }, ["next"]],
    ["the sender", { query: "hello", senderId: "me" }, ["late"]],
    ["attachments only", { attachmentsOnly: true }, ["file"]],
  ])("%s", (_name, filter, expected) => {
    expect(ids(filter)).toEqual(expected);
  });

  it("adds cached hits that are not loaded, sorted by time", () => {
    const older = message({
      id: "older",
      createdAt: at("2026-02-01", "00:00:00.000"),
      plaintext: "hello old",
    });
    const dup = { ...list[0]!, plaintext: "stale copy" };
    const merged = searchCandidates(list.slice(0, 3), [dup, older]);
    expect(merged.map((m) => m.id)).toEqual(["older", "early", "late", "next"]);
    expect(merged[1]!.plaintext).toBe("Hello World");
  });

  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [0, 1, 0, 0],
  ] as const)("from %d a step of %d among %d goes to %d", (index, step, count, expected) => {
    expect(cyclicIndex(index, step, count)).toBe(expected);
  });
});
