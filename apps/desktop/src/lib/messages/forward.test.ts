import { describe, expect, it } from "vitest";
import { conversationWithAnn } from "../../test/conversationFixture";
import {
  canRemoveMember,
  forwardAttachments,
  forwardMessage,
  forwardTargets,
  forwardText,
  myGroupRole,
  nothingToForward,
  type ForwardOps,
} from "./forward";
import type { AttachmentHandle } from "./payload";
import { ephemeralPayloadText } from "./payload";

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

describe("forwarding to several conversations", () => {
  const files = [
    { ...handle, id: "f1", storagePath: "src/f1.bin", mimeType: "image/png", width: 2, height: 1 },
    { ...handle, id: "f2", storagePath: "src/f2.bin", mimeType: "audio/webm" },
  ];
  const withFiles = { plaintext: JSON.stringify({ v: 1, text: "look", attachments: files }) };

  // The backend's side of a forward, recorded call by call.
  function fakeOps(failOn?: string) {
    const calls: string[] = [];
    const sent: { conversationId: string; text: string; handles: AttachmentHandle[] }[] = [];
    let uploads = 0;
    const ops: ForwardOps = {
      download: async (h) => {
        calls.push(`download ${h.id}`);
        return new Blob([h.id], { type: h.mimeType });
      },
      upload: async (conversationId, file, like) => {
        if (failOn === `upload ${conversationId}`) throw new Error("upload refused");
        uploads += 1;
        calls.push(`upload ${like.id} to ${conversationId}`);
        expect(file.type).toBe(like.mimeType);
        return {
          handle: {
            ...like,
            id: `n${uploads}`,
            storagePath: `${conversationId}/n${uploads}.bin`,
            keyB64: `key${uploads}`,
          },
          nonceHex: `\\x0${uploads}`,
        };
      },
      send: async (conversationId, text, handles) => {
        calls.push(`send to ${conversationId}`);
        sent.push({ conversationId, text, handles });
        return { id: `m-${conversationId}` };
      },
      recordFile: async (messageId, h, nonceHex) => {
        calls.push(`record ${h.id} for ${messageId} ${nonceHex}`);
      },
    };
    return { ops, calls, sent };
  }

  it("downloads each file once and seals it anew for every target, in selection order", async () => {
    const { ops, calls, sent } = fakeOps();
    await forwardMessage(withFiles, ["t1", "t2"], ops);
    expect(calls).toEqual([
      "download f1",
      "download f2",
      "upload f1 to t1",
      "upload f2 to t1",
      "send to t1",
      "record n1 for m-t1 \\x01",
      "record n2 for m-t1 \\x02",
      "upload f1 to t2",
      "upload f2 to t2",
      "send to t2",
      "record n3 for m-t2 \\x03",
      "record n4 for m-t2 \\x04",
    ]);
    const keys = sent.flatMap((s) => s.handles.map((h) => h.keyB64));
    expect(new Set(keys).size).toBe(4);
    for (const s of sent) {
      expect(s.text).toBe("look");
      expect(s.handles.every((h) => h.storagePath.startsWith(`${s.conversationId}/`))).toBe(true);
      expect(s.handles.map((h) => [h.mimeType, h.width])).toEqual([
        ["image/png", 2],
        ["audio/webm", undefined],
      ]);
    }
  });

  it("stops at a failure, keeping what earlier targets got", async () => {
    const { ops, sent } = fakeOps("upload t2");
    await expect(forwardMessage(withFiles, ["t1", "t2", "t3"], ops)).rejects.toThrow("upload refused");
    expect(sent.map((s) => s.conversationId)).toEqual(["t1"]);
  });

  it.each([
    [
      "a call record",
      JSON.stringify({ v: 1, type: "call_event", status: "ended", mediaKind: "audio", durationSec: 1 }),
    ],
    ["an undecryptable message", null],
  ])("refuses %s, sending nothing", async (_, plaintext) => {
    const { ops, calls } = fakeOps();
    await expect(forwardMessage({ plaintext }, ["t1"], ops)).rejects.toThrow(nothingToForward);
    expect(calls).toEqual([]);
  });

  it("sends a poll as its question behind the sender's prefix, with no poll in it", async () => {
    const { ops, sent } = fakeOps();
    const poll = { plaintext: JSON.stringify({ v: 1, type: "poll", question: "Pizza?", options: [] }) };
    await forwardMessage(poll, ["t1"], ops, "Poll: ");
    expect(sent).toEqual([{ conversationId: "t1", text: "Poll: Pizza?", handles: [] }]);
  });
});
