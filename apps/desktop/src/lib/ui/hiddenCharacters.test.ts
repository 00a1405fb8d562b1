import { describe, expect, it } from "vitest";
import { isolatedName, revealHidden, splitHidden } from "./hiddenCharacters";

describe("hidden characters in what peers write", () => {
  it.each<[string, string, boolean, string]>([
    ["a right-to-left override", "invoice\u202egnp.exe", false, "invoice⟨U+202E⟩gnp.exe"],
    [
      "isolates and embeddings",
      "a\u2066b\u2069c\u202bd\u202c",
      false,
      "a⟨U+2066⟩b⟨U+2069⟩c⟨U+202B⟩d⟨U+202C⟩",
    ],
    ["a zero-width space", "ad\u200bmin", false, "ad⟨U+200B⟩min"],
    ["a byte order mark and a word joiner", "\ufeffx\u2060y", false, "⟨U+FEFF⟩x⟨U+2060⟩y"],
    ["plain text", "hello, world", false, "hello, world"],
    // In running text joiners and direction marks have their uses; in names they disguise.
    ["a joiner in text", "ad\u200dmin", false, "ad\u200dmin"],
    ["a joiner in a name", "ad\u200dmin", true, "ad⟨U+200D⟩min"],
    ["a direction mark in a name", "\u200fanna", true, "⟨U+200F⟩anna"],
    ["a blank Hangul letter as a name", "\u3164", true, "⟨U+3164⟩"],
    ["a soft hyphen in a name", "ro\u00adot", true, "ro⟨U+00AD⟩ot"],
    ["an emoji joined in a name", "Eva 👩‍💻", true, "Eva 👩‍💻"],
    ["a family with skin tones in a reaction", "👨🏽‍👩🏽‍👧🏽", true, "👨🏽‍👩🏽‍👧🏽"],
    ["a keycap", "1\ufe0f\u20e3", true, "1\ufe0f\u20e3"],
    ["a Persian name with its non-joiner", "می\u200cخواهم", true, "می\u200cخواهم"],
    ["a non-joiner between Latin letters", "ad\u200cmin", true, "ad⟨U+200C⟩min"],
  ])("%s", (_name, input, inName, shown) => {
    expect(revealHidden(input, inName)).toBe(shown);
  });

  it("gives the hidden characters apart from the runs around them", () => {
    expect(splitHidden("exe\u202egnp", true)).toEqual([
      { text: "exe" },
      { text: "\u202e", hidden: "U+202E" },
      { text: "gnp" },
    ]);
    expect(splitHidden("")).toEqual([]);
  });

  it("sets a name apart for a sentence", () => {
    expect(isolatedName("\u202eevil")).toBe("\u2068⟨U+202E⟩evil\u2069");
  });
});
