import { describe, expect, it } from "vitest";
import {
  emojiCatalog,
  emojiRecentsKey,
  readEmojiRecents,
  searchEmoji,
  storeEmojiRecents,
  withRecentEmoji,
} from "./emojiCatalog";

const all = emojiCatalog.flatMap((c) => c.entries);

describe("the emoji catalogue", () => {
  it("holds 210 distinct emoji in five categories, each with one to three lower-case keywords", () => {
    expect(emojiCatalog.map((c) => [c.label, c.entries.length])).toEqual([
      ["Smileys", 96],
      ["Gestures", 32],
      ["Hearts", 18],
      ["Animals & Food", 34],
      ["Objects & Symbols", 30],
    ]);
    expect(new Set(all.map((e) => e.emoji)).size).toBe(210);
    for (const e of all) {
      expect(e.keywords.length).toBeGreaterThanOrEqual(1);
      expect(e.keywords.length).toBeLessThanOrEqual(3);
      for (const k of e.keywords) expect(k).toBe(k.toLowerCase().trim());
    }
    // Emoji that have a text form carry the emoji presentation selector.
    expect(all.map((e) => e.emoji)).toEqual(
      expect.arrayContaining(["\u2764\uFE0F", "\u2639\uFE0F", "\u270C\uFE0F"]),
    );
  });

  it.each([
    ["food", [["Animals & Food", 34]]],
    [
      "HEART ",
      [
        ["Smileys", 2],
        ["Hearts", 18],
      ],
    ],
    ["xyz", []],
    ["🍕", [["Animals & Food", 1]]],
  ])("the query %j finds %j", (query, found) => {
    expect(searchEmoji(query).map((c) => [c.label, c.entries.length])).toEqual(found);
  });

  it("finds the heart-keyword smileys by their keyword", () => {
    expect(searchEmoji("heart")[0]?.entries.map((e) => e.emoji)).toEqual(["🥰", "😍"]);
    expect(searchEmoji("  ")).toHaveLength(5);
  });
});

describe("recent emoji", () => {
  it("moves a picked emoji to the front without a duplicate and keeps 24", () => {
    const recents = ["a", "b", "c", "d", "e"];
    expect(withRecentEmoji(recents, "e")).toEqual(["e", "a", "b", "c", "d"]);
    const full = Array.from({ length: 24 }, (_, i) => `e${i}`);
    const next = withRecentEmoji(full, "new");
    expect(next).toHaveLength(24);
    expect(next[0]).toBe("new");
    expect(next).not.toContain("e23");
  });

  it.each([
    ["[", []],
    ['{"a":1}', []],
    ['["😀", 3, null, "👍"]', ["😀", "👍"]],
    [
      JSON.stringify(Array.from({ length: 30 }, (_, i) => `x${i}`)),
      Array.from({ length: 24 }, (_, i) => `x${i}`),
    ],
  ])("reads %s as %j", (stored, recents) => {
    localStorage.setItem(emojiRecentsKey, stored);
    expect(readEmojiRecents()).toEqual(recents);
  });

  it("ignores a storage that refuses to write", () => {
    const refusing = {
      setItem: () => {
        throw new Error("quota");
      },
    };
    expect(() => storeEmojiRecents(["😀"], refusing)).not.toThrow();
  });
});
