import { describe, expect, it, vi } from "vitest";
import { createCrashTracker, messageHash, toCrashReport, type CrashReport } from "./crashRecovery";

function tracker() {
  const reloads: number[] = [];
  const scheduled: { fn: () => void; ms: number }[] = [];
  const logError = vi.fn();
  const t = createCrashTracker({
    reload: () => reloads.push(1),
    schedule: (fn, ms) => scheduled.push({ fn, ms }),
    logError,
  });
  const seen: CrashReport[] = [];
  t.subscribe((r) => seen.push(r));
  let n = 0;
  const at = (seconds: number, message = "boom") =>
    t.report(toCrashReport(new Error(message), "window", seconds * 1000, `id-${n++}`));
  return { t, at, seen, scheduled, reloads, logError };
}

describe("crash recovery clock", () => {
  it.each([
    { name: "twice 5 s apart", times: [0, 5], reported: [0] },
    { name: "again 12 s after the first", times: [0, 5, 12], reported: [0, 12] },
    { name: "every 9 s gives one every 18 s", times: [0, 9, 18, 27, 36, 45], reported: [0, 18, 36] },
    { name: "exactly 10 s later counts again", times: [0, 10], reported: [0, 10] },
  ])("the same error $name", ({ times, reported }) => {
    const { at, seen } = tracker();
    for (const s of times) at(s);
    expect(seen.map((r) => r.at / 1000)).toEqual(reported);
  });

  it.each([
    { distinct: 7, within: 29, reload: false },
    { distinct: 8, within: 29, reload: true },
    { distinct: 8, within: 35, reload: false },
  ])("$distinct distinct errors over $within s reload: $reload", ({ distinct, within, reload }) => {
    const { at, scheduled, reloads, logError } = tracker();
    for (let i = 0; i < distinct; i++) at((within * i) / (distinct - 1), `error ${i}`);
    expect(scheduled.length > 0).toBe(reload);
    if (reload) {
      expect(scheduled[0]?.ms).toBe(500);
      expect(logError).toHaveBeenCalledWith("[crash-recovery] burst threshold reached — reloading");
      expect(reloads).toHaveLength(0);
      scheduled[0]?.fn();
      expect(reloads).toHaveLength(1);
    }
  });

  it("does not count dropped duplicates towards a burst", () => {
    const { at, scheduled } = tracker();
    for (let i = 0; i < 7; i++) at(i, `error ${i}`);
    for (let i = 0; i < 5; i++) at(7 + i * 0.1, "error 0");
    expect(scheduled).toHaveLength(0);
  });

  it("keeps calling the other listeners when one throws", () => {
    const { t, at, seen, logError } = tracker();
    const failure = new Error("listener broke");
    t.subscribe(() => {
      throw failure;
    });
    const after: string[] = [];
    t.subscribe((r) => after.push(r.message));
    at(0);
    expect(seen).toHaveLength(1);
    expect(after).toEqual(["boom"]);
    expect(logError).toHaveBeenCalledWith("[crash-recovery] listener threw", failure);
  });
});

describe("crash reports", () => {
  it.each([
    ["an error", new Error("bad"), "bad", true],
    ["a text", "plain", "plain", false],
    ["undefined", undefined, "unknown error", false],
    ["an empty text", "", "unknown error", false],
    ["a plain object", { a: 1 }, '{"a":1}', false],
    [
      "an object JSON cannot write",
      (() => {
        const o: Record<string, unknown> = {};
        o.self = o;
        return o;
      })(),
      "[object Object]",
      false,
    ],
    ["an error without message", new Error(""), "unknown error", true],
  ])("from %s", (_n, value, message, hasStack) => {
    const r = toCrashReport(value, "promise", 1, "id");
    expect(r.message).toBe(message);
    expect(r.stack !== null).toBe(hasStack);
    expect(r.source).toBe("promise");
  });

  it.each([
    ["", "0"],
    ["a", "2p"],
    ["hello", "1n1e4y"],
    ["the quick brown fox jumps over the lazy dog", "-yg2171"],
  ])("messageHash(%j) = %s", (text, hash) => {
    expect(messageHash(text)).toBe(hash);
  });
});
