import { describe, expect, it } from "vitest";
import { createAuthLock } from "./authLock";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("authLock", () => {
  it.each([
    { first: "succeeds", fails: false },
    { first: "fails", fails: true },
  ])(
    "runs the second operation only after the first $first, and hands each its own outcome",
    async ({ fails }) => {
      const lock = createAuthLock();
      const log: string[] = [];
      const gate = deferred<string>();
      const a = lock("lock:sb", -1, async () => {
        log.push("a start");
        const v = await gate.promise;
        log.push("a end");
        return v;
      });
      const b = lock("lock:sb", -1, async () => {
        log.push("b start");
        return "b";
      });
      await Promise.resolve();
      await Promise.resolve();
      expect(log).toEqual(["a start"]);
      if (fails) gate.reject(new Error("refresh failed"));
      else gate.resolve("a");
      if (fails) await expect(a).rejects.toThrow("refresh failed");
      else await expect(a).resolves.toBe("a");
      await expect(b).resolves.toBe("b");
      expect(log).toEqual(fails ? ["a start", "b start"] : ["a start", "a end", "b start"]);
    },
  );

  it("keeps the order of many callers and survives a synchronous throw", async () => {
    const lock = createAuthLock();
    const order: number[] = [];
    const runs = [0, 1, 2, 3, 4].map((i) =>
      lock("x", 0, async () => {
        order.push(i);
        if (i === 2) throw new Error("boom");
        await new Promise((r) => setTimeout(r, 5 - i));
        return i;
      }),
    );
    const settled = await Promise.allSettled(runs);
    expect(order).toEqual([0, 1, 2, 3, 4]);
    expect(settled.map((s) => s.status)).toEqual([
      "fulfilled",
      "fulfilled",
      "rejected",
      "fulfilled",
      "fulfilled",
    ]);
  });
});
