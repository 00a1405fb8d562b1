import { afterEach, describe, expect, it, vi } from "vitest";
import {
  lastReadForBackend,
  lastReadStorageKey,
  readLastRead,
  writeLastRead,
  markHistoryRead,
  readReadFloor,
  withReadFloor,
} from "./lastRead";

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
});

describe("the last-read store", () => {
  it.each([
    ["nothing stored", null, {}],
    ["an array", "[]", {}],
    ["null", "null", {}],
    ["invalid JSON", "{oops", {}],
    ["a number", "7", {}],
    [
      "a map with a non-text entry",
      '{"a":"2030-01-01T00:00:00.000Z","b":5}',
      { a: "2030-01-01T00:00:00.000Z" },
    ],
  ])("%s reads as %j", (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(lastReadStorageKey, stored);
    expect(readLastRead()).toEqual(expected);
  });

  it("survives a storage that refuses writes", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(() => writeLastRead({ a: "2030-01-01T00:00:00.000Z" })).not.toThrow();
  });

  it("sends the backend only times, in UTC", () => {
    expect(
      lastReadForBackend({
        a: "2030-01-01T01:00:00.000+01:00",
        b: "yesterday",
        c: "2030-01-02T00:00:00.000Z",
      }),
    ).toEqual({ a: "2030-01-01T00:00:00.000Z", c: "2030-01-02T00:00:00.000Z" });
  });
});

describe("the read floor", () => {
  it.each([
    ["no floor keeps the map", null, { a: "2026-01-01T00:00:00.000Z" }],
    [
      "a floor stands in for missing and earlier times, not later ones",
      "2026-02-01T00:00:00.000Z",
      { a: "2026-02-01T00:00:00.000Z", b: "2026-03-01T00:00:00.000Z", c: "2026-02-01T00:00:00.000Z" },
    ],
  ])("%s", (_name, floor, expected) => {
    const map = { a: "2026-01-01T00:00:00.000Z", b: "2026-03-01T00:00:00.000Z" };
    const ids = floor ? ["a", "b", "c"] : ["a"];
    expect(withReadFloor(floor ? map : { a: map.a }, ids, floor)).toEqual(expected);
  });

  it("is the time of the restore, per user", () => {
    markHistoryRead("u1", Date.parse("2026-05-01T12:00:00Z"));
    expect(readReadFloor("u1")).toBe("2026-05-01T12:00:00.000Z");
    expect(readReadFloor("u2")).toBeNull();
  });
});
