// The conversation search's rule for text, the same for the messages the page holds and for the
// local cache's full-text index, so a hit counts only where it can also be shown: every word of
// the query starts a word of the text (a word with inner punctuation, "e.g", as consecutive
// words), in any order, ignoring case and accents. Words are what the index's tokenizer makes of
// a text: runs of letters, digits and their marks.

const separators = /[^\p{L}\p{N}\p{M}\p{Co}]+/u;

/** Lower case without accents, as the index compares. */
function fold(word: string): string {
  return word
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .toLowerCase();
}

/** The words of a text as the index sees them. */
export function searchWords(text: string): string[] {
  return text
    .split(separators)
    .map(fold)
    .filter((w) => w !== "");
}

/**
 * The query's terms, each a run of words the text must hold one after the other, the last one as a
 * prefix. Quotes, control characters and the index's operators only separate words; a piece of
 * the query without any word (a lone "…") is a term that nothing holds, as in the index.
 */
export function searchTerms(query: string): string[][] {
  return (
    query
      // eslint-disable-next-line no-control-regex
      .replace(/["'\u0000-\u001f]/g, " ")
      .replace(/[\u002d\u003a\u005e]/g, " ")
      .split(/\s+/)
      .filter((piece) => piece !== "")
      .map(searchWords)
  );
}

function holdsTerm(words: readonly string[], term: readonly string[]): boolean {
  const last = term.length - 1;
  if (last < 0) return false;
  for (let at = 0; at + last < words.length; at++) {
    let all = true;
    for (let i = 0; i <= last && all; i++) {
      const word = words[at + i]!;
      all = i === last ? word.startsWith(term[i]!) : word === term[i];
    }
    if (all) return true;
  }
  return false;
}

/** Whether the text holds every term of the query; a query without words matches nothing. */
export function matchesSearch(text: string, query: string): boolean {
  const terms = searchTerms(query);
  if (terms.length === 0) return false;
  const words = searchWords(text);
  return terms.every((term) => holdsTerm(words, term));
}
