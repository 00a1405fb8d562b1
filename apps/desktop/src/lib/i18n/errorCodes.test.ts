// @vitest-environment node
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { de } from "./resources/de";
import { en } from "./resources/en";

// Every ERR_ code the backend project raises must have a text in both languages, and every error
// text must belong to a code that is raised or documented there, so none goes stale.

const backend = fileURLToPath(new URL("../../../../../supabase/", import.meta.url));
const codePattern = /ERR_[A-Z0-9_]*/g;

function files(dir: string, suffix: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "tests" ? [] : files(path, suffix);
    return name.endsWith(suffix) ? [path] : [];
  });
}

const withoutSqlComments = (text: string) => text.replace(/--.*$/gm, "");
const withoutTsComments = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/\/\/.*$/gm, "");

function codesIn(texts: string[]): Set<string> {
  // A bare "ERR_" is prose ("the ERR_ code"), not a code.
  return new Set(texts.flatMap((text) => text.match(codePattern) ?? []).filter((code) => code !== "ERR_"));
}

const raised = codesIn([
  ...files(join(backend, "migrations"), ".sql").map((f) => withoutSqlComments(readFileSync(f, "utf8"))),
  ...files(join(backend, "functions"), ".ts").map((f) => withoutTsComments(readFileSync(f, "utf8"))),
]);
// The README's error list may name families ("ERR_FRIEND_*"), read as prefixes.
const documented = codesIn([readFileSync(join(backend, "README.md"), "utf8")]);
const isDocumented = (code: string) =>
  [...documented].some((d) => (d.endsWith("_") ? code.startsWith(d) : code === d));

const textCodes = (table: Record<string, string>) => Object.keys(table).filter((k) => k !== "generic");

describe("error texts and the backend's codes", () => {
  it("reads codes from procedures, from functions and from formatted messages, not from comments", () => {
    for (const code of ["ERR_NOT_AUTH", "ERR_PREVIEW_ADDRESS_REFUSED", "ERR_KEY_BUNDLE_INVALID"]) {
      expect(raised).toContain(code);
    }
    expect(raised).not.toContain("ERR_CODE");
  });

  it.each([
    ["en", en.errors],
    ["de", de.errors],
  ] as const)("every raised code has a text in %s", (_language, table) => {
    const missing = [...raised].filter((code) => !(code in table)).sort();
    expect(missing).toEqual([]);
  });

  it("every error text belongs to a raised or documented code", () => {
    const stale = textCodes(en.errors).filter((code) => !raised.has(code) && !isDocumented(code));
    expect(stale).toEqual([]);
  });
});
