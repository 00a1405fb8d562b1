import { describe, expect, it } from "vitest";
import { withInTimeOrder } from "./history";
import type { Message } from "./message";

const at = (id: string, second: number) =>
  ({ id, createdAt: new Date(Date.UTC(2026, 0, 1, 12, 0, second)).toISOString() }) as Message;

describe("withInTimeOrder", () => {
  const shown = [at("a", 1), at("b", 3), at("c", 3), at("d", 5)];
  it.each([
    ["newest goes last", at("n", 9), ["a", "b", "c", "d", "n"]],
    ["one that arrived late goes to its place", at("n", 4), ["a", "b", "c", "n", "d"]],
    ["same time as others goes after them", at("n", 3), ["a", "b", "c", "n", "d"]],
    ["older than all goes first", at("n", 0), ["n", "a", "b", "c", "d"]],
  ])("%s", (_, message, ids) => {
    expect(withInTimeOrder(shown, message).map((m) => m.id)).toEqual(ids);
  });
  it("fills an empty list", () => {
    expect(withInTimeOrder([], at("n", 1)).map((m) => m.id)).toEqual(["n"]);
  });
});
