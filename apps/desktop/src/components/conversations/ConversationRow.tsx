import { Link } from "react-router-dom";
import { useTranslation } from "react-i18next";
import { isMutedUntil, type ConversationSummary } from "../../lib/conversations/conversations";
import { IconBellOff } from "../ui/icons";
import { ConversationAvatar } from "./ConversationAvatar";
import { badgeText, conversationTitle } from "./conversationListModel";
import { ConversationRowMenu } from "./ConversationRowMenu";

export interface ConversationRowProps {
  item: ConversationSummary;
  active: boolean;
  unreadCount: number;
  onAccept: (conversationId: string) => void;
}

/** One conversation of the column: a link with badge and menu, or the accept card of a direct conversation someone opened. */
export function ConversationRow({ item, active, unreadCount, onAccept }: ConversationRowProps) {
  const { t } = useTranslation(["app", "common", "errors"]);
  const title = conversationTitle(item);
  const subtitle =
    item.type === "dm"
      ? `@${item.peer?.username || "?"}`
      : t("app:chats.group_preview", { count: item.members.length });

  if (!item.acceptedByMe) {
    return (
      <li
        className="rounded-xl border border-amber-400/40 bg-amber-400/10 p-3"
        data-testid="conversation-accept-card"
      >
        <div className="flex items-center gap-3">
          <ConversationAvatar conversation={item} />
          <div className="min-w-0 flex-1">
            <p className="truncate text-sm font-semibold text-fg">{title}</p>
            <p className="truncate text-xs text-fg-muted">{t("app:friends.incoming_request")}</p>
          </div>
        </div>
        <button
          type="button"
          onClick={() => onAccept(item.id)}
          className="mt-2 w-full rounded-lg bg-accent px-3 py-1.5 text-sm font-medium text-accent-fg hover:opacity-90"
        >
          {t("app:friends.action_accept")}
        </button>
      </li>
    );
  }

  const muted = isMutedUntil(item.mutedUntil);
  const bold = unreadCount > 0 && !muted;
  return (
    <li className="group relative" data-testid="conversation-row">
      <Link
        to={`/chats/${item.id}`}
        aria-current={active ? "page" : undefined}
        className={`relative flex items-center gap-3 rounded-xl px-3 py-2 pr-10 ${active ? "bg-accent/10" : "hover:bg-surface-2"}`}
      >
        {active ? (
          <span aria-hidden="true" className="absolute inset-y-2 left-0 w-1 rounded-full bg-accent" />
        ) : null}
        <ConversationAvatar conversation={item} />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1">
            <span className={`truncate text-sm text-fg ${bold ? "font-semibold" : "font-normal"}`}>
              {title}
            </span>
            {muted ? (
              <IconBellOff data-testid="muted-mark" className="h-3.5 w-3.5 shrink-0 text-fg-muted" />
            ) : null}
          </div>
          <p className="truncate text-xs text-fg-muted">{subtitle}</p>
        </div>
        {unreadCount > 0 ? (
          <span
            aria-label={t("app:chats.unread_label", { count: unreadCount })}
            className={`ml-auto min-w-[1.25rem] rounded-full px-1.5 text-center text-xs font-semibold leading-5 text-white ${muted ? "bg-fg-muted" : "bg-rose-500"}`}
          >
            {badgeText(unreadCount, 99)}
          </span>
        ) : null}
      </Link>
      <div className="absolute right-2 top-1/2 -translate-y-1/2">
        <ConversationRowMenu conversationId={item.id} archived={item.archived} mutedUntil={item.mutedUntil} />
      </div>
    </li>
  );
}
