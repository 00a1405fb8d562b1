import { describe, expect, it } from "vitest";
import {
  bubbleAbilities,
  callEventLabelKey,
  contextMenuPosition,
  copyTextOf,
  countdownLabel,
  editWindowMs,
  editedPlaintext,
  ephemeralOf,
  formatCallDuration,
  isFailedCall,
  remainingMs,
} from "./bubbleRules";
import { parseMessagePayload, type AttachmentHandle } from "./payload";

const file: AttachmentHandle = {
  id: "f",
  storagePath: "c/f.bin",
  mimeType: "text/plain",
  sizeBytes: 3,
  keyB64: "",
  nonceB64: "",
};
const withFile = (text: string) => JSON.stringify({ v: 1, text, attachments: [file] });
const poll = '{"v":1,"type":"poll","question":"Lunch?","options":[{"text":"Pizza"},{"text":"Soup"}]}';
const call = '{"v":1,"type":"call_event","status":"ended","mediaKind":"audio","durationSec":5}';
const ephemeral = '{"v":1,"type":"text","text":"gone soon","attachments":[],"expireMs":30000}';

describe("what a bubble offers", () => {
  it.each([
    // plaintext, mine, deleted, age, edit, delete, copy
    ["hi", true, false, editWindowMs - 1, true, true, true],
    ["hi", true, false, editWindowMs, false, true, true],
    ["hi", true, true, 0, false, false, true],
    ["hi", false, false, 0, false, false, true],
    [withFile("look"), true, false, 0, false, true, true],
    [withFile(""), true, false, 0, false, true, false],
    [withFile(""), false, false, 0, false, false, false],
    // An own message that cannot be decrypted reads as empty text.
    ["", true, false, 0, true, true, false],
    [poll, true, false, 0, false, true, true],
    [poll, false, false, 0, false, false, true],
    [call, true, false, 0, false, false, false],
    [ephemeral, true, false, 0, true, true, true],
  ])("%j mine=%s deleted=%s age=%d", (plaintext, mine, deleted, ageMs, canEdit, canDelete, canCopy) => {
    expect(bubbleAbilities({ payload: parseMessagePayload(plaintext), mine, deleted, ageMs })).toEqual({
      canEdit,
      canDelete,
      canCopy,
    });
  });

  it.each([
    ["hi", "hi"],
    ["  ", null],
    [poll, "Lunch?\n- Pizza\n- Soup"],
    [call, null],
    [withFile("look"), "look"],
  ])("copying %j gives %j", (plaintext, copied) => {
    expect(copyTextOf(parseMessagePayload(plaintext))).toBe(copied);
  });
});

describe("self-destructing messages", () => {
  const created = "2026-03-01T10:00:00.000Z";
  const at = Date.parse(created);

  it("expire at creation plus expireMs and count down in whole seconds, rounded up", () => {
    const e = ephemeralOf(parseMessagePayload(ephemeral), created);
    expect(e).toEqual({ expiresAt: at + 30_000 });
    expect(countdownLabel(remainingMs(e!, at))).toBe("⏱ 30s");
    expect(countdownLabel(remainingMs(e!, at + 29_001))).toBe("⏱ 1s");
    expect(remainingMs(e!, at + 30_000)).toBe(0);
    expect(remainingMs(e!, at + 90_000)).toBe(0);
  });

  it("ordinary messages have no expiry", () => {
    expect(ephemeralOf(parseMessagePayload("hi"), created)).toBeNull();
    expect(ephemeralOf(parseMessagePayload(poll), created)).toBeNull();
  });

  it("an edit keeps the message self-destructing with its expiry", () => {
    const edited = editedPlaintext(parseMessagePayload(ephemeral), "changed");
    expect(edited).toBe('{"v":1,"type":"text","text":"changed","attachments":[],"expireMs":30000}');
    expect(ephemeralOf(parseMessagePayload(edited), created)).toEqual({ expiresAt: at + 30_000 });
  });

  it("an edit of an ordinary message stores the bare text", () => {
    expect(editedPlaintext(parseMessagePayload("old"), '{"v":1}')).toBe('{"v":1}');
  });
});

describe("call cards", () => {
  it.each([
    ["ended", true, "bubble.call_outgoing", false],
    ["ended", false, "bubble.call_incoming", false],
    ["missed", true, "bubble.call_no_answer", true],
    ["missed", false, "bubble.call_missed", true],
    ["declined", true, "bubble.call_declined", true],
    ["whatever", false, "bubble.call_declined", false],
  ])("%s (mine %s) reads %s", (status, mine, key, failed) => {
    expect(callEventLabelKey(status, mine)).toBe(key);
    expect(isFailedCall(status)).toBe(failed);
  });

  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1:00"],
    [65, "1:05"],
    [3599, "59:59"],
    [3725, "62:05"],
  ])("%d seconds read %s", (seconds, text) => {
    expect(formatCallDuration(seconds)).toBe(text);
  });
});

describe("context menu placement", () => {
  it.each([
    [100, 100, { left: 100, top: 100 }],
    [0, 0, { left: 8, top: 8 }],
    [1280, 800, { left: 1280 - 232, top: 800 - 280 }],
    [1200, 50, { left: 1048, top: 50 }],
  ])("at (%d, %d) in 1280 x 800", (x, y, position) => {
    expect(contextMenuPosition(x, y, 1280, 800)).toEqual(position);
  });
});
