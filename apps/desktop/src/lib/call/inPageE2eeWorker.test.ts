import { describe, expect, it, vi } from "vitest";
import { InPageWorker, type WorkerBody } from "./inPageE2eeWorker";

// A worker script in the shape of the library's bundle: strict inside, its handler assigned to the
// free name onmessage, answers through the free name postMessage, the script-transform branch
// guarded by self.RTCTransformEvent. The build's real script runs through it in
// buildtools/e2eeWorker.test.ts.
const echo = new Function(
  "scope",
  `with (scope) {\n!function(){"use strict";
  let n = 0;
  if (self.RTCTransformEvent) postMessage({ kind: "wrong branch" });
  onmessage = async (ev) => {
    n += 1;
    if (ev.data.kind === "boom") throw new Error("boom");
    postMessage({ kind: "echo", n, data: ev.data, sameWindow: typeof window !== "undefined" });
  };
}();\n}`,
) as WorkerBody;

const settle = () => new Promise((r) => setTimeout(r, 20));

describe("the encryption worker run in the page", () => {
  it("answers in order as a worker does, leaves the page's own names alone, and stops when terminated", async () => {
    const before = window.onmessage;
    const worker = new InPageWorker(echo);
    const seen: unknown[] = [];
    worker.onmessage = (e) => seen.push(e.data);
    const stream = new ReadableStream();
    worker.postMessage({ kind: "a", stream }, [stream] as unknown as Transferable[]);
    worker.postMessage({ kind: "b" });
    expect(seen).toEqual([]);
    await vi.waitFor(() => expect(seen).toHaveLength(2), { timeout: 5_000 });
    expect(seen).toEqual([
      { kind: "echo", n: 1, data: { kind: "a", stream }, sameWindow: true },
      { kind: "echo", n: 2, data: { kind: "b" }, sameWindow: true },
    ]);
    expect(window.onmessage).toBe(before);
    worker.terminate();
    worker.postMessage({ kind: "c" });
    await settle();
    expect(seen).toHaveLength(2);
  });

  it("a failing handler reaches onerror", async () => {
    const worker = new InPageWorker(echo);
    const errors: string[] = [];
    worker.onerror = (e) => errors.push(e.message);
    worker.postMessage({ kind: "boom" });
    await vi.waitFor(() => expect(errors).toEqual(["Error: boom"]), { timeout: 5_000 });
  });
});
