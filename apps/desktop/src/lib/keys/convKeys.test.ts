import { describe, expect, it } from "vitest";
import { withConvKeyLock } from "./convKeys";

describe("withConvKeyLock", () => {
  // Each piece of work logs its start and end around a hand-released gate.
  function gatedWork(log: string[], name: string, fail = false) {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const work = async () => {
      log.push(`${name}+`);
      await gate;
      log.push(`${name}-`);
      if (fail) throw new Error(name);
      return name;
    };
    return { work, release };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("runs one conversation's work in turn, other conversations beside it, past failures", async () => {
    const log: string[] = [];
    const a1 = gatedWork(log, "a1", true);
    const a2 = gatedWork(log, "a2");
    const b1 = gatedWork(log, "b1");
    const r1 = withConvKeyLock("a", a1.work);
    const r2 = withConvKeyLock("a", a2.work);
    const r3 = withConvKeyLock("b", b1.work);
    await settle();
    expect(log).toEqual(["a1+", "b1+"]);
    a1.release();
    await expect(r1).rejects.toThrow("a1");
    await settle();
    expect(log).toEqual(["a1+", "b1+", "a1-", "a2+"]);
    a2.release();
    b1.release();
    await expect(Promise.all([r2, r3])).resolves.toEqual(["a2", "b1"]);
  });
});
