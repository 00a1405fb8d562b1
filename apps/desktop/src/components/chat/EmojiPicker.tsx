import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  readEmojiRecents,
  searchEmoji,
  storeEmojiRecents,
  withRecentEmoji,
  type EmojiCategory,
} from "../../lib/messages/emojiCatalog";
import { useDismiss } from "./bubble/useDismiss";

export interface EmojiPickerProps {
  open: boolean;
  onPick: (emoji: string) => void;
  onClose: () => void;
  /** Where the panel floats; the opener decides (above the composer, beside a bubble). */
  className?: string;
}

// The catalogue's labels are its English words (searched as such); the shown label is localised.
const categoryKeys = {
  Smileys: "emoji.category_smileys",
  Gestures: "emoji.category_gestures",
  Hearts: "emoji.category_hearts",
  "Animals & Food": "emoji.category_animals_food",
  "Objects & Symbols": "emoji.category_objects_symbols",
} as const;
type CategoryLabel = keyof typeof categoryKeys;
const isCategoryLabel = (label: string): label is CategoryLabel => label in categoryKeys;

function EmojiGrid({ entries, onPick }: { entries: EmojiCategory["entries"]; onPick: (e: string) => void }) {
  return (
    <div className="grid grid-cols-8 gap-0.5">
      {entries.map((entry) => (
        <button
          key={entry.emoji}
          type="button"
          aria-label={entry.keywords[0] || entry.emoji}
          title={entry.keywords[0] || entry.emoji}
          onClick={() => onPick(entry.emoji)}
          className="flex h-8 w-8 items-center justify-center rounded-md font-emoji text-xl hover:bg-surface-2"
        >
          {entry.emoji}
        </button>
      ))}
    </div>
  );
}

/**
 * The emoji panel with keyword search and the most recent picks. A press inside an element marked
 * data-emoji-trigger does not close it, so the button that opened it can toggle it.
 */
export const EmojiPicker = memo(function EmojiPicker({ open, onPick, onClose, className }: EmojiPickerProps) {
  const { t } = useTranslation("app");
  const [recents, setRecents] = useState<string[]>(() => readEmojiRecents());
  const [query, setQuery] = useState("");
  const ref = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  useDismiss(open, ref, onClose, "data-emoji-trigger");

  useEffect(() => {
    if (!open) return;
    setQuery("");
    searchRef.current?.focus();
  }, [open]);

  const categories = useMemo(() => searchEmoji(query), [query]);
  if (!open) return null;

  const pick = (emoji: string) => {
    onPick(emoji);
    const next = withRecentEmoji(recents, emoji);
    setRecents(next);
    storeEmojiRecents(next);
  };

  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={t("emoji.picker")}
      data-emoji-picker=""
      className={`z-30 w-80 rounded-xl border border-line bg-surface-3 p-2 shadow-2xl ${className ?? ""}`}
    >
      <input
        ref={searchRef}
        type="search"
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        placeholder={t("emoji.search")}
        aria-label={t("emoji.search")}
        className="mb-2 w-full rounded-lg border border-line bg-surface-2 px-3 py-1.5 text-sm text-fg placeholder:text-fg-muted focus:border-accent focus:outline-none"
      />
      <div className="max-h-80 overflow-y-auto pr-1">
        {recents.length > 0 && query.trim() === "" ? (
          <section aria-label={t("emoji.recent")} data-emoji-recents="">
            <h3 className="px-1 pb-1 text-xs font-semibold uppercase text-fg-muted">{t("emoji.recent")}</h3>
            <EmojiGrid entries={recents.map((emoji) => ({ emoji, keywords: [] }))} onPick={pick} />
          </section>
        ) : null}
        {categories.map((category) => {
          const label = isCategoryLabel(category.label) ? t(categoryKeys[category.label]) : category.label;
          return (
            <section key={category.label} aria-label={label}>
              <h3 className="px-1 pb-1 pt-2 text-xs font-semibold uppercase text-fg-muted">{label}</h3>
              <EmojiGrid entries={category.entries} onPick={pick} />
            </section>
          );
        })}
        {categories.length === 0 ? (
          <p className="py-6 text-center text-sm text-fg-muted">{t("emoji.none")}</p>
        ) : null}
      </div>
    </div>
  );
});
