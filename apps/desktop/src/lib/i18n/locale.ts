// Supported interface languages and the stored choice.

export const supportedLocales = ["en", "de"] as const;
export type Locale = (typeof supportedLocales)[number];

export const localeStorageKey = "quorvin.locale";

export function isSupportedLocale(value: unknown): value is Locale {
  return value === "en" || value === "de";
}

/** The first preferred language whose primary subtag is supported, else "en". */
export function pickLocale(preferred?: readonly string[] | null): Locale {
  for (const tag of preferred ?? []) {
    const primary = tag.split("-")[0]?.toLowerCase();
    if (isSupportedLocale(primary)) return primary;
  }
  return "en";
}

export function readStoredLocale(): Locale | null {
  try {
    const value = window.localStorage.getItem(localeStorageKey);
    return isSupportedLocale(value) ? value : null;
  } catch {
    return null;
  }
}

export function storeLocale(locale: Locale): void {
  try {
    window.localStorage.setItem(localeStorageKey, locale);
  } catch {
    // Storage may be unavailable; the choice then lasts until the page reloads.
  }
}

/** The language the page starts in: stored, else the browser's, else English. */
export function initialLocale(): Locale {
  return readStoredLocale() ?? pickLocale(typeof navigator === "undefined" ? null : navigator.languages);
}
