import { describe, expect, it } from "vitest";
import { conversationWithAnn } from "../test/conversationFixture";
import { canRemoveMember, forwardAttachments, forwardTargets, forwardText, myGroupRole } from "./forward";
import { ephemeralPayloadText } from "./messages/payload";

const handle = {
  id: "h",
  storagePath: "c/h.bin",
  mimeType: "audio/webm",
  sizeBytes: 3,
  keyB64: "k",
  nonceB64: "n",
};

describe("forwarded copies", () => {
  it.each([
    ["a text of 140 characters, whole", "x".repeat(140), "x".repeat(140)],
    ["a text of 141 characters, cut", "y".repeat(141), `${"y".repeat(140)}…`],
    [
      "a poll, as its question",
      JSON.stringify({ v: 1, type: "poll", question: "Pizza?", options: [] }),
      "Umfrage: Pizza?",
    ],
    ["a self-destructing text, as plain text", ephemeralPayloadText("soon gone", 5000), "soon gone"],
    [
      "a call record, as nothing",
      JSON.stringify({ v: 1, type: "call_event", status: "ended", mediaKind: "audio", durationSec: 3 }),
      "",
    ],
    ["a voice note without text", JSON.stringify({ v: 1, text: "", attachments: [handle] }), ""],
    ["an undecryptable message", null, ""],
  ])("%s", (_, plaintext, text) => {
    expect(forwardText({ plaintext })).toBe(text);
  });

  it("carries the attachments of a text, and none of anything else", () => {
    expect(
      forwardAttachments({ plaintext: JSON.stringify({ v: 1, text: "", attachments: [handle] }) }),
    ).toEqual([handle]);
    expect(forwardAttachments({ plaintext: "plain" })).toEqual([]);
    expect(forwardAttachments({ plaintext: null })).toEqual([]);
  });

  it("offers other accepted conversations, newest activity first", () => {
    const list = [
      conversationWithAnn("current", { lastMessageAt: "2026-03-05T00:00:00Z" }),
      conversationWithAnn("old", { lastMessageAt: "2026-03-01T00:00:00Z" }),
      conversationWithAnn("pending", { acceptedByMe: false, lastMessageAt: "2026-03-04T00:00:00Z" }),
      conversationWithAnn("quiet", { lastMessageAt: null, createdAt: "2026-03-03T00:00:00+02:00" }),
      conversationWithAnn("new", { lastMessageAt: "2026-03-02T12:00:00Z" }),
    ];
    expect(forwardTargets(list, "current").map((c) => c.id)).toEqual(["quiet", "new", "old"]);
  });
});

describe("group roles", () => {
  it.each([
    ["admin", "mod", true],
    ["admin", "member", true],
    ["admin", "admin", false],
    ["mod", "member", true],
    ["mod", "mod", false],
    ["mod", "admin", false],
    ["member", "member", false],
  ] as const)("a %s removes a %s: %s", (mine, theirs, allowed) => {
    expect(canRemoveMember(mine, { userId: "them", role: theirs }, "me")).toBe(allowed);
  });

  it("never removes oneself from the list (that is leaving) and reads the role from the member row", () => {
    expect(canRemoveMember("admin", { userId: "me", role: "member" }, "me")).toBe(false);
    const group = conversationWithAnn("g", {
      myRole: "member",
      members: [{ userId: "me", role: "mod", accepted: true, profile: null }],
    });
    expect(myGroupRole(group, "me")).toBe("mod");
    expect(myGroupRole(group, "someone else")).toBe("member");
  });
});
