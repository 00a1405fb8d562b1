// @vitest-environment node
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { fixedTexts } from "./fixedTexts";
import { de } from "./resources/de";
import { en } from "./resources/en";
import { signedInTexts } from "./resources/signedIn";
import { readsEnglish, readsGerman, sameWordsInBoth } from "./textLanguage";

// A text shown in one language must not come from the other: neither from the other table, nor
// from a literal in a component that every language shows alike. Only the fixed texts stand apart.

type Tree = { readonly [key: string]: string | Tree };
function leaves(tree: Tree, prefix = ""): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === "string" ? [[prefix + key, value]] : leaves(value, `${prefix}${key}.`),
  );
}
const table = (start: Tree, signedIn: Tree) => new Map([...leaves(start), ...leaves({ app: signedIn })]);
const english = table(en, signedInTexts.en);
const german = table(de, signedInTexts.de);
const fixed = new Set(fixedTexts);

describe("detecting the language of a text", () => {
  it.each([
    ["Kein Mikrofon gefunden. Schließe eines an und versuche es erneut.", "de"],
    ["Overridet den normalen Mute-Button", "de"],
    ["{{name}} · Bildschirm", "de"],
    ["Mic stays muted until the key is held. Overrides the regular mute button.", "en"],
    ["No conversations yet", "en"],
    ["Too many attempts. Wait a moment, then try again.", "en"],
    ["Video Call", "neither"],
    ["Push-to-Talk", "neither"],
    ["{{count}} MB", "neither"],
  ])("%s reads %s", (text, language) => {
    const found = readsGerman(text) ? "de" : readsEnglish(text) ? "en" : "neither";
    expect(found).toBe(language);
  });
});

describe("the text tables", () => {
  it("hold no German in English texts and no English in German ones", () => {
    const wrong = [
      ...[...english]
        .filter(([, text]) => readsGerman(text) && !fixed.has(text))
        .map(([k, t]) => `en ${k}: ${t}`),
      ...[...german]
        .filter(([, text]) => readsEnglish(text) && !fixed.has(text))
        .map(([k, t]) => `de ${k}: ${t}`),
    ];
    expect(wrong).toEqual([]);
  });

  it("give a text the same in both languages only when its words belong to both", () => {
    const same = [...english]
      .filter(([key, text]) => german.get(key)?.toLowerCase() === text.toLowerCase())
      .filter(
        ([key, text]) => !fixed.has(text) && !fixed.has(german.get(key) ?? "") && !sameWordsInBoth(text),
      )
      .map(([key, text]) => `${key}: ${text}`);
    expect(same).toEqual([]);
  });
});

// Literal texts of the page's own code: what JSX shows and what it labels, and any string that
// reads German (it would show in an English page).
const src = fileURLToPath(new URL("../../", import.meta.url));
const skipped = ["lib/i18n/", "selftest/", "harness/", "test/", "testHooks.ts"];
function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    const rel = relative(src, path).replaceAll("\\", "/");
    if (skipped.some((s) => rel.startsWith(s))) return [];
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts") ? [path] : [];
  });
}
const shownAttributes = new Set(["aria-label", "title", "placeholder", "alt", "label"]);
// Code is full of names ("read_dir"); only what reads as German words with a space or a German
// letter counts as a text.
const readsGermanProse = (text: string) => /\s|[äöüÄÖÜß]/.test(text.trim()) && readsGerman(text);

function literalTexts(file: string, code = readFileSync(file, "utf8")): { text: string; shown: boolean }[] {
  const kind = file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const root = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, kind);
  const found: { text: string; shown: boolean }[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isJsxText(node)) {
      const text = node.text.replace(/\s+/g, " ").trim();
      if (/\p{L}{2}/u.test(text)) found.push({ text, shown: true });
    } else if (ts.isJsxAttribute(node) && node.initializer && ts.isStringLiteral(node.initializer)) {
      if (shownAttributes.has(node.name.getText(root)) && /\p{L}{2}/u.test(node.initializer.text)) {
        found.push({ text: node.initializer.text, shown: true });
      }
    } else if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
      found.push({ text: node.text, shown: false });
    } else if (ts.isTemplateExpression(node)) {
      for (const part of [node.head, ...node.templateSpans.map((s) => s.literal)]) {
        found.push({ text: part.text, shown: false });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(root);
  return found;
}

// What the check lets through of a file's literals.
const wrongTexts = (file: string, code?: string) =>
  literalTexts(file, code)
    .filter(({ text, shown }) => (shown ? !sameWordsInBoth(text) : readsGermanProse(text)))
    .filter(({ text }) => !fixed.has(text.trim()) && !fixed.has(text))
    .map(({ text }) => text);

describe("the page's own code", () => {
  const files = sources(src);

  it("finds texts of its own and German prose in any string, not code nor the fixed texts", () => {
    const fixture = `
      const suffix = " · Bildschirm";
      const hint = "Kein Mikrofon gefunden. Schließe eines an und versuche es erneut.";
      const command = "plugin:fs|read_dir";
      export const View = ({ name }) => (
        <div title="Close" aria-label={t("x")}>
          <span>Channels</span> <b>{t("y")}</b> MB · <i>Live</i>
          <button>Share screen</button> <button>Bildschirm teilen</button>
          <p>{\`\${name} teilt den Bildschirm\`}</p>
        </div>
      );`;
    expect(wrongTexts("fixture.tsx", fixture)).toEqual([
      "Close",
      "Share screen",
      "Bildschirm teilen",
      " teilt den Bildschirm",
    ]);
  });

  it("is read from the whole tree", () => {
    expect(files.some((f) => f.endsWith("AuthPage.tsx"))).toBe(true);
    expect(files.some((f) => f.includes("i18n"))).toBe(false);
  });

  it("shows no text of its own but the fixed ones, and none that reads German", () => {
    const wrong = files.flatMap((file) =>
      wrongTexts(file).map((text) => `${relative(src, file)}: ${JSON.stringify(text)}`),
    );
    expect(wrong).toEqual([]);
  });
});
