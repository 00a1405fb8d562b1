// Characters that draw nothing, or that turn the text around them, in what peers write. Shown as
// sent, "gnp.exe" behind a right-to-left override reads "exe.png", and a name with a zero-width
// space in it looks like another's. Views show such characters as marks instead, and set names
// apart (bidirectional isolation) so that a name cannot reorder the text beside it.

type Ranges = ReadonlyArray<readonly [number, number]>;
const within = (ranges: Ranges, code: number) => ranges.some(([lo, hi]) => code >= lo && code <= hi);

/** Embeddings, overrides and isolates: they reorder what follows. */
const reordering: Ranges = [
  [0x202a, 0x202e],
  [0x2066, 0x2069],
];
/** Characters without a glyph that have no place in running text. */
const invisible: Ranges = [
  [0x200b, 0x200b],
  [0x2060, 0x2064],
  [0xfeff, 0xfeff],
  [0x180e, 0x180e],
];
/** In names also the marks and joiners that legitimate text uses, and blank letters. */
const invisibleInNames: Ranges = [
  [0x00ad, 0x00ad],
  [0x034f, 0x034f],
  [0x061c, 0x061c],
  [0x115f, 0x1160],
  [0x200c, 0x200f],
  [0x3164, 0x3164],
  [0xffa0, 0xffa0],
];
const zeroWidthJoiner = 0x200d;
const zeroWidthNonJoiner = 0x200c;

const pictographic = /\p{Extended_Pictographic}/u;
const letterOutsideLatin = /^(?!\p{Script=Latin})\p{L}$/u;
// What may stand between a pictograph and its joiner: the emoji form and skin tones.
const isEmojiModifier = (code: number) => code === 0xfe0f || (code >= 0x1f3fb && code <= 0x1f3ff);
const codePoint = (char: string | undefined) => char?.codePointAt(0) ?? 0;

export interface HiddenSegment {
  text: string;
  /** "U+202E" for a hidden character, which `text` then holds. */
  hidden?: string;
}

export const codeOf = (char: string) =>
  `U+${(char.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, "0")}`;

/** Whether a joiner at `i` joins what it should: emoji into one, letters of scripts that use it. */
function legitimateJoiner(chars: readonly string[], i: number): boolean {
  let before = i - 1;
  while (before >= 0 && isEmojiModifier(codePoint(chars[before]))) before--;
  const prev = chars[before] ?? "";
  const next = chars[i + 1] ?? "";
  if (codePoint(chars[i]) === zeroWidthJoiner && pictographic.test(prev) && pictographic.test(next))
    return true;
  return letterOutsideLatin.test(prev) && letterOutsideLatin.test(next);
}

function isHidden(chars: readonly string[], i: number, inName: boolean): boolean {
  const code = codePoint(chars[i]);
  if (within(reordering, code) || within(invisible, code)) return true;
  if (!inName || !within(invisibleInNames, code)) return false;
  return !((code === zeroWidthJoiner || code === zeroWidthNonJoiner) && legitimateJoiner(chars, i));
}

// Every character any of the lists holds: text without one needs no closer look.
const quick = new RegExp(
  `[${[...reordering, ...invisible, ...invisibleInNames]
    .map(([lo, hi]) => `\\u{${lo.toString(16)}}-\\u{${hi.toString(16)}}`)
    .join("")}]`,
  "u",
);

/**
 * The text cut into runs and hidden characters. `inName`: the text is a name (display name,
 * handle, reaction), where even joiners and direction marks are suspicious unless they join
 * emoji or letters of a script that needs them.
 */
export function splitHidden(text: string, inName = false): HiddenSegment[] {
  if (!quick.test(text)) return text === "" ? [] : [{ text }];
  const chars = Array.from(text);
  const segments: HiddenSegment[] = [];
  let run = "";
  chars.forEach((c, i) => {
    if (!isHidden(chars, i, inName)) {
      run += c;
      return;
    }
    if (run !== "") segments.push({ text: run });
    run = "";
    segments.push({ text: c, hidden: codeOf(c) });
  });
  if (run !== "") segments.push({ text: run });
  return segments;
}

/** The text with every hidden character written out as "⟨U+202E⟩", for labels and plain text. */
export function revealHidden(text: string, inName = false): string {
  return splitHidden(text, inName)
    .map((s) => (s.hidden ? `⟨${s.hidden}⟩` : s.text))
    .join("");
}

/** A name for a sentence: hidden characters written out, set apart from the text around it. */
export const isolatedName = (name: string) => `\u2068${revealHidden(name, true)}\u2069`;
