import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { i18next, initI18n } from ".";
import { initialLocale, localeStorageKey, pickLocale, readStoredLocale } from "./locale";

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
    ["en", "auth:tab_signup", undefined, "Sign up"],
    ["de", "auth:tab_signup", undefined, "Registrieren"],
    ["en", "app:sidebar.sign_out", "Abmelden", "Abmelden"],
    ["de", "app:sidebar.sign_out", "Abmelden", "Abmelden"],
    ["de", "auth:sent_banner", undefined, "Magic Link an a@b.c gesendet."],
    ["en", "app:unknown.key", undefined, "unknown.key"],
  ])("in %s, %s (default %s) reads %s", async (language, key, defaultValue, expected) => {
    await i18next.changeLanguage(language);
    expect(i18next.t(key, { defaultValue, email: "a@b.c" })).toBe(expected);
  });
});
