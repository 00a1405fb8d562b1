import { useTranslation } from "react-i18next";
import type { ConversationSummary } from "../../lib/conversations/conversations";
import { PresencePicker } from "../PresencePicker";
import { IconArchive, IconChat, IconSearch, IconUserPlus } from "../ui/icons";
import { Spinner } from "../ui/Spinner";
import { badgeText } from "./conversationListModel";
import { ConversationList } from "./ConversationList";

export interface ConversationSidebarProps {
  items: readonly ConversationSummary[];
  loading: boolean;
  error: string | null;
  activeId: string | null;
  unread: Readonly<Record<string, number>>;
  query: string;
  onQueryChange: (query: string) => void;
  onAccept: (conversationId: string) => void;
  onNewGroup: () => void;
  showArchived: boolean;
  onToggleArchived: () => void;
  archivedUnread: number;
  activeCount: number;
  archivedCount: number;
}

/** The fixed conversation column: header, search, Active and Archive tabs, the list, and the presence picker. */
export function ConversationSidebar(props: ConversationSidebarProps) {
  const { t } = useTranslation(["app", "common", "errors"]);
  const { showArchived, items } = props;
  const tab = (archive: boolean) =>
    `relative flex-1 rounded-lg px-3 py-1.5 text-sm font-medium ${
      archive === showArchived ? "bg-surface-3 text-fg shadow-sm" : "text-fg-muted hover:text-fg"
    }`;

  let body;
  if (props.loading) {
    body = (
      <div className="flex justify-center p-6 text-accent">
        <Spinner className="h-6 w-6" />
      </div>
    );
  } else if (props.error) {
    body = <p className="p-4 text-sm text-rose-500">{props.error}</p>;
  } else if (items.length === 0 && props.query.trim() !== "") {
    // A search without hits is no empty list: the conversations are there, none matches.
    body = (
      <div className="flex flex-col items-center gap-2 p-8 text-center" data-testid="search-empty">
        <IconSearch className="h-8 w-8 text-fg-muted" />
        <p className="text-sm font-semibold text-fg">{t("app:chats.search_empty_title")}</p>
        <p className="break-words text-xs text-fg-muted">
          {t("app:chats.search_empty_subtitle", { query: props.query.trim() })}
        </p>
      </div>
    );
  } else if (items.length === 0) {
    const Icon = showArchived ? IconArchive : IconChat;
    body = (
      <div className="flex flex-col items-center gap-2 p-8 text-center">
        <Icon className="h-8 w-8 text-fg-muted" />
        <p className="text-sm font-semibold text-fg">
          {t(showArchived ? "app:chats.archived_empty_title" : "app:chats.empty_title")}
        </p>
        <p className="text-xs text-fg-muted">
          {t(showArchived ? "app:chats.archived_empty_subtitle" : "app:chats.empty_subtitle")}
        </p>
      </div>
    );
  } else {
    body = (
      <ConversationList
        items={items}
        activeId={props.activeId}
        unread={props.unread}
        onAccept={props.onAccept}
      />
    );
  }

  return (
    <aside
      aria-label={t("app:chats.list_label")}
      className="flex h-full w-[312px] shrink-0 flex-col border-r border-line bg-surface shell-chat-panel"
    >
      <div className="flex items-start justify-between gap-2 px-4 pb-3 pt-4">
        <div className="min-w-0">
          <h1 className="font-display text-lg font-semibold text-fg">
            {t(showArchived ? "app:chats.archived_title" : "app:nav.chats")}
          </h1>
          <p className="text-xs text-fg-muted">
            {showArchived
              ? t("app:chats.archived_count", { count: props.archivedCount })
              : t("app:chats.active_count", { count: props.activeCount })}
          </p>
        </div>
        {showArchived ? null : (
          <button
            type="button"
            onClick={props.onNewGroup}
            aria-label={t("app:chats.new_group")}
            title={t("app:chats.new_group")}
            className="flex h-9 w-9 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg"
          >
            <IconUserPlus className="h-5 w-5" />
          </button>
        )}
      </div>
      <label className="relative mx-4 block">
        <span className="sr-only">{t("app:chats.search")}</span>
        <IconSearch className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-fg-muted" />
        <input
          type="search"
          value={props.query}
          onChange={(event) => props.onQueryChange(event.target.value)}
          placeholder={t("app:chats.search_placeholder")}
          className="w-full rounded-lg border border-line bg-surface-2 py-2 pl-9 pr-3 text-sm text-fg outline-none focus:border-accent"
        />
      </label>
      <div role="tablist" className="mx-4 mt-3 flex gap-1 rounded-xl bg-surface-2 p-1">
        <button
          type="button"
          role="tab"
          aria-selected={!showArchived}
          onClick={() => showArchived && props.onToggleArchived()}
          className={tab(false)}
        >
          {t("app:chats.active_filter")}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={showArchived}
          onClick={() => !showArchived && props.onToggleArchived()}
          className={tab(true)}
        >
          {t("app:chats.archive_filter")}
          {props.archivedUnread > 0 ? (
            <span
              data-testid="archive-badge"
              className="ml-1.5 rounded-full bg-rose-500 px-1.5 text-xs font-semibold leading-4 text-white"
            >
              {badgeText(props.archivedUnread, 9)}
            </span>
          ) : null}
        </button>
      </div>
      <div className="mt-2 min-h-0 flex-1 overflow-y-auto">{body}</div>
      <div className="border-t border-line p-2">
        <PresencePicker />
      </div>
    </aside>
  );
}
