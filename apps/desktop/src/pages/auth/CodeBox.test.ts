import { describe, expect, it } from "vitest";
import { sanitiseCode } from "./CodeBox";

describe("code box input", () => {
  it.each([
    ["12a34b56", "123456"],
    ["1234567", "123456"],
    [" 12 34 ", "1234"],
    ["abc", ""],
    ["١٢٣", ""],
  ])("%j keeps %j", (input, kept) => expect(sanitiseCode(input)).toBe(kept));
});
