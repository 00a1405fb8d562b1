import i18next, { type i18n as Translator } from "i18next";
import { initReactI18next } from "react-i18next";
import { de } from "./resources/de";
import { en } from "./resources/en";
import { isSupportedLocale, type Locale } from "./locale";

export { supportedLocales, isSupportedLocale, pickLocale, initialLocale } from "./locale";
export type { Locale } from "./locale";

export const namespaces = ["common", "auth", "errors", "app"] as const;

let languageListener: ((language: string) => void) | null = null;

/** Starts the translator once (later calls only switch the language) and sets the change hook. */
export async function initI18n(
  locale: Locale,
  onLanguageChanged?: (language: Locale) => void,
): Promise<Translator> {
  if (i18next.isInitialized) {
    if (i18next.language !== locale) await i18next.changeLanguage(locale);
  } else {
    await i18next.use(initReactI18next).init({
      resources: { en, de },
      lng: locale,
      fallbackLng: "en",
      defaultNS: "common",
      ns: [...namespaces],
      interpolation: { escapeValue: false },
      returnNull: false,
    });
  }
  if (onLanguageChanged) {
    // Only our own earlier hook goes; the React binding listens on the same event.
    if (languageListener) i18next.off("languageChanged", languageListener);
    languageListener = (language: string) => {
      if (isSupportedLocale(language)) onLanguageChanged(language);
    };
    i18next.on("languageChanged", languageListener);
  }
  return i18next;
}

let signedInLoading: Promise<void> | null = null;

/**
 * Adds the signed-in pages' texts to the app namespace of both languages; the pages wait for it
 * as for their own code. Loads once, again after a failed load.
 */
export function loadSignedInTexts(): Promise<void> {
  signedInLoading ??= import("./resources/signedIn").then(
    ({ signedInTexts }) => {
      i18next.addResourceBundle("en", "app", signedInTexts.en, true, false);
      i18next.addResourceBundle("de", "app", signedInTexts.de, true, false);
    },
    (err: unknown) => {
      signedInLoading = null;
      throw err;
    },
  );
  return signedInLoading;
}

export async function changeLanguage(language: Locale): Promise<void> {
  await i18next.changeLanguage(language);
}

/** The translator's resolved language, else its language. */
export function currentLanguage(translator: Translator = i18next): string {
  return translator.resolvedLanguage ?? translator.language;
}

export { i18next };
