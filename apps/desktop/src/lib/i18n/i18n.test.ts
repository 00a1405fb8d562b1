import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { i18next, initI18n } from ".";
import { initialLocale, localeStorageKey, pickLocale, readStoredLocale } from "./locale";
import { de } from "./resources/de";
import { en } from "./resources/en";

function setLanguages(languages: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
}

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
});

describe("language at start", () => {
  it.each([
    [["de-AT"], "de"],
    [["EN"], "en"],
    [["fr-CH", "de-CH"], "de"],
    [["fr-FR"], "en"],
    [[], "en"],
  ])("pickLocale(%j) = %s", (list, expected) => expect(pickLocale(list)).toBe(expected));

  it.each([
    { stored: "de", browser: ["en-US"], start: "de" },
    { stored: "DE", browser: ["en-US"], start: "en" },
    { stored: "DE", browser: ["de-DE"], start: "de" },
    { stored: null, browser: ["fr-FR", "de-CH"], start: "de" },
    { stored: "en", browser: ["de-DE"], start: "en" },
  ])("stored $stored with browser $browser starts $start", ({ stored, browser, start }) => {
    if (stored !== null) window.localStorage.setItem(localeStorageKey, stored);
    setLanguages(browser);
    expect(initialLocale()).toBe(start);
  });

  it("reads nothing when storage fails", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readStoredLocale()).toBeNull();
  });
});

describe("translator", () => {
  const stored: string[] = [];
  beforeAll(async () => {
    await initI18n("en", (language) => stored.push(language));
  });

  it("stores every switch through the hook, once per switch, also after a second start", async () => {
    await initI18n("en", (language) => stored.push(`again:${language}`));
    await i18next.changeLanguage("de");
    await i18next.changeLanguage("en");
    expect(stored).toEqual(["again:de", "again:en"]);
  });

  it.each([
    ["en", "auth:tab_signup", "Sign up"],
    ["de", "auth:tab_signup", "Registrieren"],
    ["en", "app:sidebar.sign_out", "Sign out"],
    ["de", "app:sidebar.sign_out", "Abmelden"],
    ["en", "auth:device.title", "Register this device"],
    ["de", "auth:device.title", "Dieses Gerät registrieren"],
    ["de", "auth:sent_banner", "Magic Link an a@b.c gesendet."],
  ] as const)("in %s, %s reads %s", async (language, key, expected) => {
    await i18next.changeLanguage(language);
    expect(i18next.t(key, { email: "a@b.c" })).toBe(expected);
  });
});

describe("text tables", () => {
  type Tree = { readonly [key: string]: string | Tree };
  function leaves(tree: Tree, prefix = ""): [string, string][] {
    return Object.entries(tree).flatMap(([key, value]) =>
      typeof value === "string" ? [[prefix + key, value]] : leaves(value, `${prefix}${key}.`),
    );
  }
  const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
  const english = new Map(leaves(en));
  const german = new Map(leaves(de));

  it("hold the same keys in both languages, none of them empty", () => {
    expect([...german.keys()].sort()).toEqual([...english.keys()].sort());
    const empty = [...english, ...german].filter(([, text]) => text.trim() === "").map(([key]) => key);
    expect(empty).toEqual([]);
  });

  it("fill the same placeholders in both languages", () => {
    const differing = [...english]
      .filter(([key, text]) => placeholders(text).join() !== placeholders(german.get(key) ?? "").join())
      .map(([key]) => key);
    expect(differing).toEqual([]);
  });
});
