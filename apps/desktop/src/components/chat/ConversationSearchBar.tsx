import { useEffect, useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { SearchFilter } from "./conversationView";
import { IconChevronDown, IconChevronUp, IconSearch, IconX } from "../ui/icons";

export interface SearchSender {
  userId: string;
  label: string;
}

export interface ConversationSearchBarProps {
  filter: SearchFilter;
  onFilterChange: (patch: Partial<SearchFilter>) => void;
  senders: readonly SearchSender[];
  matchCount: number;
  activeIndex: number;
  onPrevious: () => void;
  onNext: () => void;
  onClose: () => void;
}

/** Search within the open conversation: text, sender, attachments only and a date range. */
export function ConversationSearchBar(props: ConversationSearchBarProps) {
  const { filter, onFilterChange, senders, matchCount, activeIndex, onPrevious, onNext, onClose } = props;
  const { t } = useTranslation("app");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const counter =
    matchCount > 0
      ? `${activeIndex + 1} / ${matchCount}`
      : filter.query.trim() !== ""
        ? t("conversation.search_none")
        : "";

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (event.shiftKey) onPrevious();
      else onNext();
    }
  };

  const iconButton =
    "flex h-8 w-8 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg disabled:opacity-40";
  const inputClass =
    "h-8 rounded-lg border border-line bg-surface-3 px-2 text-sm focus:outline-none focus:ring-2 focus:ring-accent/40";

  return (
    <div role="search" className="flex flex-wrap items-center gap-2 border-b border-line px-4 py-2">
      {/* The text row takes a line of its own when the filters would squeeze its field. */}
      <div className="flex min-w-0 flex-[1_1_24rem] items-center gap-2">
        <IconSearch className="h-4 w-4 shrink-0 text-fg-muted" />
        <input
          ref={field}
          type="search"
          value={filter.query}
          onChange={(event) => onFilterChange({ query: event.target.value })}
          onKeyDown={onKeyDown}
          placeholder={t("conversation.search_in_conv")}
          aria-label={t("conversation.search_in_conv")}
          className={`${inputClass} min-w-[8rem] flex-1`}
        />
        <span aria-live="polite" className="min-w-[4rem] text-xs tabular-nums text-fg-muted">
          {counter}
        </span>
        <button
          type="button"
          aria-label={t("conversation.search_previous")}
          title={t("conversation.search_previous")}
          onClick={onPrevious}
          disabled={matchCount === 0}
          className={iconButton}
        >
          <IconChevronUp className="h-4 w-4" />
        </button>
        <button
          type="button"
          aria-label={t("conversation.search_next")}
          title={t("conversation.search_next")}
          onClick={onNext}
          disabled={matchCount === 0}
          className={iconButton}
        >
          <IconChevronDown className="h-4 w-4" />
        </button>
        <button
          type="button"
          aria-label={t("conversation.search_close")}
          title={t("conversation.search_close")}
          onClick={onClose}
          className={iconButton}
        >
          <IconX className="h-4 w-4" />
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-2 text-xs text-fg-muted">
        <select
          value={filter.senderId}
          onChange={(event) => onFilterChange({ senderId: event.target.value })}
          aria-label={t("conversation.search_all_senders")}
          className={inputClass}
        >
          <option value="">{t("conversation.search_all_senders")}</option>
          {senders.map((sender) => (
            <option key={sender.userId} value={sender.userId}>
              {sender.label}
            </option>
          ))}
        </select>
        <label className="flex items-center gap-1.5">
          <input
            type="checkbox"
            checked={filter.attachmentsOnly}
            onChange={(event) => onFilterChange({ attachmentsOnly: event.target.checked })}
          />
          {t("conversation.search_attachments_only")}
        </label>
        <label className="flex items-center gap-1.5">
          {t("conversation.search_from")}
          <input
            type="date"
            value={filter.from}
            onChange={(event) => onFilterChange({ from: event.target.value })}
            className={inputClass}
          />
        </label>
        <label className="flex items-center gap-1.5">
          {t("conversation.search_to")}
          <input
            type="date"
            value={filter.to}
            onChange={(event) => onFilterChange({ to: event.target.value })}
            className={inputClass}
          />
        </label>
      </div>
    </div>
  );
}
