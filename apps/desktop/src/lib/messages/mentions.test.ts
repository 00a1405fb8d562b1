import { describe, expect, it } from "vitest";
import { detectMention, insertMention, mentionCandidates, splitMentions } from "./mentions";

describe("mention chips", () => {
  const chips = (text: string) =>
    splitMentions(text)
      .filter((s) => s.mention)
      .map((s) => s.text);
  it.each([
    ["hi@anna_1 and @x", ["@anna_1", "@x"]],
    ["no mentions here", []],
    ["mail@ and @ alone", []],
    [`@${"a".repeat(40)}`, [`@${"a".repeat(32)}`]],
    ["@über", []],
    ["@Bob-Smith", ["@Bob"]],
  ])("%j", (text, expected) => {
    expect(chips(text)).toEqual(expected);
  });

  it("keeps every character of the text, in order", () => {
    const text = `x @a y@b_2 ${"z".repeat(40)} @${"q".repeat(40)}!`;
    expect(
      splitMentions(text)
        .map((s) => s.text)
        .join(""),
    ).toBe(text);
    expect(splitMentions(`@${"q".repeat(40)}`)).toEqual([
      { text: `@${"q".repeat(32)}`, mention: true },
      { text: "q".repeat(8), mention: false },
    ]);
  });
});

describe("mention typed in the composer", () => {
  it.each([
    ["@an", 3, { query: "an", start: 0 }],
    ["hi @an", 6, { query: "an", start: 3 }],
    ["hi\n@", 4, { query: "", start: 3 }],
    ["hi @an more", 6, { query: "an", start: 3 }],
    ["mail@an", 7, null],
    ["@an x", 5, null],
    ["no at", 5, null],
    ["@a @b", 2, { query: "a", start: 0 }],
  ])("%j with the caret at %d", (text, caret, expected) => {
    expect(detectMention(text, caret)).toEqual(expected);
  });

  const members = [
    { userId: "me", username: "myself", displayName: "Me" },
    { userId: "u1", username: "anna", displayName: "Anna Berg" },
    { userId: "u2", username: "bert", displayName: "Bert Anders" },
    { userId: "u3", username: null, displayName: "Carla" },
    ...Array.from({ length: 10 }, (_, i) => ({ userId: `x${i}`, username: `xan${i}`, displayName: null })),
  ];

  it("lists others whose name or username contains the query, at most eight", () => {
    expect(mentionCandidates(members, "me", "AN").map((m) => m.userId)).toEqual([
      "u1",
      "u2",
      "x0",
      "x1",
      "x2",
      "x3",
      "x4",
      "x5",
    ]);
    expect(mentionCandidates(members, "me", "carl").map((m) => m.userId)).toEqual(["u3"]);
    expect(mentionCandidates(members, "me", "myself")).toEqual([]);
    expect(mentionCandidates(members, "me", "")).toHaveLength(8);
  });

  it("inserts the username with a space and puts the caret after it", () => {
    expect(insertMention("hi @an rest", { query: "an", start: 3 }, "anna")).toEqual({
      text: "hi @anna  rest",
      caret: 9,
    });
    expect(insertMention("@", { query: "", start: 0 }, "bert")).toEqual({ text: "@bert ", caret: 6 });
  });
});
