import { describe, expect, it } from "vitest";
import { defaultDeviceName, detectPlatform } from "../devices/devices";
import { decodeBytea, fromPgHex, toPgHex } from "./pgBytes";

describe("postgres byte columns", () => {
  it("write lowercase hex literals and read them in either case", () => {
    expect(toPgHex(Uint8Array.of(0, 255, 16))).toBe("\\x00ff10");
    expect([...fromPgHex("\\x00FF10")]).toEqual([0, 255, 16]);
    expect([...fromPgHex("\\x")]).toEqual([]);
  });

  it.each([
    ["00ff", "not a postgres hex literal: 00ff…"],
    ["AQIDBAUGBwgJ", "not a postgres hex literal: AQIDBAUG…"],
    ["\\xabc", "odd hex length"],
  ])("refuse %j strictly: %s", (text, error) => expect(() => fromPgHex(text)).toThrow(error));

  it.each([
    ["AAE=", [0, 1]],
    ["\\x0001", [0, 1]],
  ])("realtime values %j read as %j", (text, bytes) => expect([...decodeBytea(text)]).toEqual(bytes));

  it("refuse a realtime value that is neither", () => expect(() => decodeBytea("zz*")).toThrow());
});

describe("this installation's device", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["something with mac and win", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["", "linux"],
  ])("user agent %j is %s", (ua, platform) => expect(detectPlatform(ua)).toBe(platform));

  it.each([
    [{ displayName: "Studio", username: "stu" }, "Studio Desktop"],
    [{ displayName: "", username: "stu" }, "stu Desktop"],
    [{ displayName: null, username: null }, "Desktop Desktop"],
    [null, "Desktop Desktop"],
  ])("profile %j proposes %j", (profile, name) => expect(defaultDeviceName(profile)).toBe(name));
});
