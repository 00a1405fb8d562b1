import { useTranslation } from "react-i18next";
import { changeLanguage, currentLanguage, supportedLocales, type Locale } from "../lib/i18n";

/** EN and DE; the current one is pressed. Switching is stored locally; onSwitched follows it. */
export function LanguageSwitch({
  className = "",
  onSwitched,
}: {
  className?: string;
  onSwitched?: (locale: Locale) => void;
}) {
  const { i18n } = useTranslation();
  const current = currentLanguage(i18n);
  return (
    <div
      role="group"
      aria-label="Language"
      className={`inline-flex rounded-lg border border-line bg-surface-2 p-0.5 ${className}`}
    >
      {supportedLocales.map((locale) => {
        const active = locale === current;
        return (
          <button
            key={locale}
            type="button"
            aria-pressed={active}
            onClick={() => {
              if (active) return;
              void changeLanguage(locale).then(() => onSwitched?.(locale));
            }}
            className={`rounded-md px-2.5 py-1 text-xs font-semibold transition-colors ${
              active ? "bg-surface-3 text-fg shadow-sm" : "text-fg-muted hover:text-fg"
            }`}
          >
            {locale.toUpperCase()}
          </button>
        );
      })}
    </div>
  );
}
