import { afterEach, describe, expect, it, vi } from "vitest";
import { lastReadForBackend, lastReadStorageKey, readLastRead, writeLastRead } from "./lastRead";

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
