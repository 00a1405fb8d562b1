import { describe, expect, it, vi } from "vitest";
import {
  ephemeralPayloadText,
  parseMessagePayload,
  parseTempMessageCommand,
  serializeMessagePayload,
  type AttachmentHandle,
  type MessagePayload,
  type ParsedPayload,
} from "./payload";
import {
  messageTextMaxChars,
  payloadMaxChars,
  payloadMaxDepth,
  pollAnswerMaxLength,
  pollMaxOptions,
  pollQuestionMaxLength,
} from "./payloadLimits";

const handle: AttachmentHandle = {
  id: "0b6c8f0e-0000-4000-8000-000000000001",
  storagePath: "conv/0b6c8f0e-0000-4000-8000-000000000001.bin",
  mimeType: "image/png",
  sizeBytes: 1000,
  width: 10,
  height: 20,
  keyB64: "a2V5",
  nonceB64: "bm9uY2U=",
};

describe("parseMessagePayload", () => {
  const text = (t: string, extra: Partial<ParsedPayload> = {}) => ({
    kind: "text",
    text: t,
    attachments: [],
    ...extra,
  });
  it.each<[string, string, unknown]>([
    ["empty text", "", text("")],
    ["plain text", "hello", text("hello")],
    ["text that only looks like JSON later", ' {"v":1}', text(' {"v":1}')],
    ["a brace that is not JSON", "{not json", text("{not json")],
    ["v 2 is raw", '{"v":2,"text":"x"}', text('{"v":2,"text":"x"}')],
    ["v as a text is raw", '{"v":"1","text":"x"}', text('{"v":"1","text":"x"}')],
    ["v1 text with no attachments", '{"v":1,"text":"x","attachments":[]}', text("x")],
    [
      "v1 text with a handle",
      JSON.stringify({ v: 1, text: "x", attachments: [handle] }),
      text("x", { attachments: [handle] } as never),
    ],
    ["v1 without text or list", '{"v":1}', text("")],
    ["v1 with a non-list attachments", '{"v":1,"text":"x","attachments":{}}', text("x")],
    ["expireMs 0 is dropped", '{"v":1,"type":"text","text":"x","attachments":[],"expireMs":0}', text("x")],
    [
      "a negative expireMs is dropped",
      '{"v":1,"type":"text","text":"x","attachments":[],"expireMs":-5}',
      text("x"),
    ],
    [
      "a text expireMs is dropped",
      '{"v":1,"type":"text","text":"x","attachments":[],"expireMs":"5000"}',
      text("x"),
    ],
    [
      "a positive expireMs is kept",
      '{"v":1,"type":"text","text":"x","attachments":[],"expireMs":5000}',
      text("x", { expireMs: 5000 } as never),
    ],
    ["an unknown type reads as text", '{"v":1,"type":"sticker","text":"x"}', text("x")],
    [
      "a call event without a duration",
      '{"v":1,"type":"call_event","status":"ended","mediaKind":"audio"}',
      { kind: "call_event", status: "ended", mediaKind: "audio", durationSec: 0 },
    ],
    [
      "a call event keeps what it was given",
      '{"v":1,"type":"call_event","status":"odd","mediaKind":7,"durationSec":65}',
      { kind: "call_event", status: "odd", mediaKind: 7, durationSec: 65 },
    ],
    [
      "poll fallbacks count positions as received",
      '{"v":1,"type":"poll","question":"  Q? ","options":[{"text":""},{"text":"  B  "}]}',
      { kind: "poll", question: "Q?", options: [{ id: "option-2", emoji: "2", text: "B" }] },
    ],
    [
      "poll options keep their own trimmed id and emoji",
      '{"v":1,"type":"poll","question":"Q","options":[{"id":" a ","emoji":" 1️⃣ ","text":"A"},{"id":"  ","emoji":"","text":"B"}]}',
      {
        kind: "poll",
        question: "Q",
        options: [
          { id: "a", emoji: "1️⃣", text: "A" },
          { id: "option-2", emoji: "2", text: "B" },
        ],
      },
    ],
    [
      "non-object poll options are dropped but still counted",
      '{"v":1,"type":"poll","question":"Q","options":[3,"x",{"text":"C"}]}',
      { kind: "poll", question: "Q", options: [{ id: "option-3", emoji: "3", text: "C" }] },
    ],
    [
      "a null poll option makes the whole text plain",
      '{"v":1,"type":"poll","question":"Q","options":[{"text":"A"},null]}',
      text('{"v":1,"type":"poll","question":"Q","options":[{"text":"A"},null]}'),
    ],
    [
      "a poll without a list or a question",
      '{"v":1,"type":"poll","question":5,"options":"no"}',
      { kind: "poll", question: "", options: [] },
    ],
  ])("%s", (_name, input, expected) => {
    expect(parseMessagePayload(input)).toEqual(expected);
  });
});

describe("what a peer sent beyond what a sender may write", () => {
  const attachmentsOf = (value: unknown) => {
    const parsed = parseMessagePayload(JSON.stringify({ v: 1, text: "x", attachments: value }));
    return parsed.kind === "text" ? parsed.attachments : null;
  };

  it("reads four attachments of two hundred, each with only the fields it should have", () => {
    const many = Array.from({ length: 200 }, (_, i) => ({ ...handle, id: `id-${i}`, extra: "x".repeat(9) }));
    const read = attachmentsOf(many);
    expect(read?.map((h) => h.id)).toEqual(["id-0", "id-1", "id-2", "id-3"]);
    expect(read?.[0]).toEqual({ ...handle, id: "id-0" });
  });

  it.each<[string, Record<string, unknown>, Partial<AttachmentHandle> | null]>([
    [
      "a type that is no media type",
      { mimeType: "image/png\u202egnp.exe" },
      { mimeType: "application/octet-stream" },
    ],
    ["a type in capitals", { mimeType: "Image/PNG" }, { mimeType: "image/png" }],
    [
      "a recorder's type with its codecs",
      { mimeType: "audio/webm;codecs=opus" },
      { mimeType: "audio/webm;codecs=opus" },
    ],
    [
      "a quoted list of codecs",
      { mimeType: 'video/webm; codecs="vp8, opus"' },
      { mimeType: 'video/webm; codecs="vp8, opus"' },
    ],
    ["a parameter hiding markup", { mimeType: "text/plain;x=<b>" }, { mimeType: "application/octet-stream" }],
    ["a size that is no number", { sizeBytes: "1000" }, null],
    ["a size above the limit", { sizeBytes: 10_485_761 }, null],
    [
      "dimensions that are no whole numbers",
      { width: 1.5, height: "20" },
      { width: undefined, height: undefined },
    ],
    ["an id of a thousand characters", { id: "x".repeat(1000) }, null],
    ["a path that is no text", { storagePath: 7 }, null],
  ])("an attachment with %s", (_name, change, expected) => {
    const read = attachmentsOf([{ ...handle, ...change }]);
    if (expected === null) expect(read).toEqual([]);
    else expect(read).toEqual([JSON.parse(JSON.stringify({ ...handle, ...expected }))]);
  });

  it("reads ten options of a poll of three hundred, each cut to what the dialog allows", () => {
    const options = Array.from({ length: 300 }, (_, i) => ({
      id: `o${i}`,
      emoji: `${i}`,
      text: "a".repeat(100),
    }));
    const parsed = parseMessagePayload(
      JSON.stringify({ v: 1, type: "poll", question: "q".repeat(1000), options }),
    );
    expect(parsed.kind).toBe("poll");
    if (parsed.kind !== "poll") return;
    expect(parsed.options).toHaveLength(pollMaxOptions);
    expect(parsed.question).toHaveLength(pollQuestionMaxLength);
    expect(parsed.options.every((o) => o.text.length === pollAnswerMaxLength)).toBe(true);
  });

  it("drops a poll option that repeats an earlier one's id", () => {
    const parsed = parseMessagePayload(
      '{"v":1,"type":"poll","question":"Q","options":[{"id":"a","text":"A"},{"id":"a","text":"B"},{"text":"C"}]}',
    );
    expect(parsed.kind === "poll" && parsed.options.map((o) => o.id)).toEqual(["a", "option-3"]);
  });

  it.each<[string, string, unknown]>([
    [
      "a payload larger than any sender writes",
      JSON.stringify({ v: 1, text: "x".repeat(payloadMaxChars) }),
      { kind: "text", text: "", attachments: [], oversized: true },
    ],
    [
      "nesting deeper than any payload has",
      `{"v":1,"text":"x","attachments":${"[".repeat(payloadMaxDepth)}${"]".repeat(payloadMaxDepth)}}`,
      {
        kind: "text",
        text: `{"v":1,"text":"x","attachments":${"[".repeat(8)}${"]".repeat(8)}}`,
        attachments: [],
      },
    ],
    [
      "brackets inside a text are no nesting",
      JSON.stringify({ v: 1, text: "[".repeat(50), attachments: [] }),
      { kind: "text", text: "[".repeat(50), attachments: [] },
    ],
    [
      "an expiry below the command's is raised to it",
      '{"v":1,"type":"text","text":"x","attachments":[],"expireMs":1}',
      { kind: "text", text: "x", attachments: [], expireMs: 5000 },
    ],
    [
      "a call that lasted forever",
      '{"v":1,"type":"call_event","status":"ended","mediaKind":"audio","durationSec":1e999}',
      { kind: "call_event", status: "ended", mediaKind: "audio", durationSec: 0 },
    ],
  ])("%s", (_name, input, expected) => {
    expect(parseMessagePayload(input)).toEqual(expected);
  });

  it("cuts a text longer than a message may be, never inside a character", () => {
    const long = `${"a".repeat(messageTextMaxChars - 1)}😀tail`;
    const parsed = parseMessagePayload(long);
    expect(parsed.kind === "text" && parsed.text).toBe(`${"a".repeat(messageTextMaxChars - 1)}…`);
  });

  it("parses each payload once, however often it is read", () => {
    const text = JSON.stringify({ v: 1, text: "once", attachments: [handle] });
    const spy = vi.spyOn(JSON, "parse");
    try {
      const first = parseMessagePayload(text);
      for (let i = 0; i < 50; i++) expect(parseMessagePayload(text)).toBe(first);
      expect(spy).toHaveBeenCalledTimes(1);
    } finally {
      spy.mockRestore();
    }
  });
});

describe("serializeMessagePayload", () => {
  it.each<[string, MessagePayload, string]>([
    ["a text without attachments is bare", { v: 1, type: "text", text: "x", attachments: [] }, "x"],
    [
      "without a type it is bare too",
      { v: 1, text: "{looks like json", attachments: [] },
      "{looks like json",
    ],
    [
      "with one attachment it is JSON without a type key",
      { v: 1, text: "x", attachments: [handle] },
      JSON.stringify({ v: 1, text: "x", attachments: [handle] }),
    ],
    [
      "a self-destructing text keeps its expiry",
      { v: 1, type: "text", text: "x", attachments: [], expireMs: 5000 },
      '{"v":1,"type":"text","text":"x","attachments":[],"expireMs":5000}',
    ],
    [
      "a poll in key order",
      {
        type: "poll",
        options: [{ text: "A", emoji: "1️⃣", id: "option-1" }],
        question: "Q",
        v: 1,
      } as MessagePayload,
      '{"v":1,"type":"poll","question":"Q","options":[{"id":"option-1","emoji":"1️⃣","text":"A"}]}',
    ],
    [
      "a call record in key order",
      { durationSec: 3, mediaKind: "video", status: "ended", type: "call_event", v: 1 } as MessagePayload,
      '{"v":1,"type":"call_event","status":"ended","mediaKind":"video","durationSec":3}',
    ],
  ])("%s", (_name, payload, expected) => {
    expect(serializeMessagePayload(payload)).toBe(expected);
  });

  it.each<[MessagePayload, ParsedPayload]>([
    [
      { v: 1, text: "x", attachments: [handle] },
      { kind: "text", text: "x", attachments: [handle] },
    ],
    [
      { v: 1, type: "text", text: "y", attachments: [], expireMs: 60_000 },
      { kind: "text", text: "y", attachments: [], expireMs: 60_000 },
    ],
    [
      { v: 1, type: "poll", question: "Q", options: [{ id: "option-1", emoji: "1️⃣", text: "A" }] },
      { kind: "poll", question: "Q", options: [{ id: "option-1", emoji: "1️⃣", text: "A" }] },
    ],
    [
      { v: 1, type: "call_event", status: "missed", mediaKind: "audio", durationSec: 0 },
      { kind: "call_event", status: "missed", mediaKind: "audio", durationSec: 0 },
    ],
  ])("reads back what it writes: %j", (payload, parsed) => {
    expect(parseMessagePayload(serializeMessagePayload(payload))).toEqual(parsed);
  });
});

describe("the /tempmsg command", () => {
  it.each<[string, string, { seconds: number; text: string } | null]>([
    ["2 seconds are raised to 5", "/tempmsg 2 hi", { seconds: 5, text: "hi" }],
    [
      "99999 seconds are cut to an hour",
      "/TEMPMSG   99999   hello  there",
      { seconds: 3600, text: "hello  there" },
    ],
    ["the bounds themselves", "/tempmsg 3600 a", { seconds: 3600, text: "a" }],
    ["a very long number", "/tempmsg 123456789012345678901234567890 a", { seconds: 3600, text: "a" }],
    ["zero", "/tempmsg 0 a", { seconds: 5, text: "a" }],
    [
      "a line break before the text",
      "/tempmsg 30\nline one\nline two",
      { seconds: 30, text: "line one\nline two" },
    ],
    ["no text", "/tempmsg 30", null],
    ["no number", "/tempmsg soon hi", null],
    ["a fraction", "/tempmsg 1.5 hi", null],
    ["no space after the word", "/tempmsg30 hi", null],
    ["not at the start", "say /tempmsg 30 hi", null],
  ])("%s", (_name, input, expected) => {
    expect(parseTempMessageCommand(input)).toEqual(expected);
  });

  it.each([
    [2, 5000],
    [99999, 3600000],
  ])("N = %d gives expireMs %d in the payload", (n, expireMs) => {
    const command = parseTempMessageCommand(`/tempmsg ${n} hi`);
    expect(command).not.toBeNull();
    const text = ephemeralPayloadText(command!.text, command!.seconds * 1000);
    expect(text).toBe(`{"v":1,"type":"text","text":"hi","attachments":[],"expireMs":${expireMs}}`);
  });
});
