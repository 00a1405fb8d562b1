// @vitest-environment node
import { describe, expect, it } from "vitest";
import { openTestSqlite } from "../../test/sqliteConnection";
import { createMessageCache } from "./messageCache";
import { matchesSearch } from "./searchText";

// The page's rule against the cache's full-text index (a real SQLite with FTS5): every query
// finds the same messages on both sides, so a counted hit is always one the page can show.

const texts = [
  "Grüße aus Zürich",
  "zu\u0308rich, decomposed",
  "hello world",
  "Hello, World!",
  "e.g. this one",
  "don't stop",
  "İstanbul trip",
  "straße",
  "a*b c",
  "mail@example.org",
  "12:30 lunch",
  "ÉCOLE élève",
  "emoji 🎉 party",
];

const queries = [
  "zuri",
  "ZÜRICH",
  "grusse",
  "hello",
  "ello",
  "hello world",
  "world hello",
  "e.g",
  "don't",
  "don",
  "t stop",
  "istan",
  "strasse",
  "straße",
  "a*b",
  "example",
  "mail example",
  "12 30",
  "eleve",
  "ecole eleve",
  "🎉",
  "party 🎉",
  "…",
  "hello …",
  '"hello"',
  "-",
];

describe("search text", () => {
  it.each(queries)("%j finds the same messages in the page and in the cache", async (query) => {
    const db = openTestSqlite();
    try {
      const cache = createMessageCache(async () => db);
      await cache.persistMessages(
        "c",
        texts.map((plaintext, i) => ({
          id: `m${i}`,
          senderId: "u",
          senderDeviceId: null,
          replyToId: null,
          editedAt: null,
          deletedAt: null,
          createdAt: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
          plaintext,
        })),
      );
      const cached = (await cache.searchCachedMessages("c", query)).map((m) => m.plaintext).sort();
      const page = texts.filter((t) => matchesSearch(t, query)).sort();
      expect(page).toEqual(cached);
    } finally {
      db.close();
    }
  });

  it.each([
    ["Grüße aus Zürich", "zuri", true],
    ["Grüße aus Zürich", "rich", false],
    ["hello world", "wor hel", true],
    ["hello world", "", false],
  ])("%j with %j matches: %s", (text, query, expected) => {
    expect(matchesSearch(text, query)).toBe(expected);
  });
});
