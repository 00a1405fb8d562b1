import { memo } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { PeerPresence } from "../../hooks/usePeerPresence";
import type { ConversationSummary } from "../../lib/conversations/conversations";
import { presenceDotClass } from "../../lib/people/presence";
import { Avatar } from "../ui/Avatar";
import { IconImage, IconInfo, IconSearch, IconUsers } from "../ui/icons";
import { conversationTitle } from "./conversationListModel";

export interface ConversationHeaderProps {
  conversation: ConversationSummary | null;
  peerPresence: PeerPresence | null;
  onInfoClick?: () => void;
  onMediaClick?: () => void;
  onProfileClick?: () => void;
  onSearchClick?: () => void;
  /** The call buttons, placed before the page's tools. */
  callActions?: ReactNode;
}

function HeaderIconButton({
  label,
  onClick,
  children,
}: {
  label: string;
  onClick?: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      disabled={!onClick}
      className="flex h-9 w-9 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg disabled:opacity-40"
    >
      {children}
    </button>
  );
}

/** The line under a direct conversation's title: the handle, then the peer's presence when known. */
export function peerLine(
  username: string,
  presence: PeerPresence | null,
  t: (key: string) => string,
): { text: string; showDot: boolean } {
  const handle = `@${username || "?"}`;
  if (!presence || presence.state === "invisible") return { text: handle, showDot: false };
  const status =
    presence.state === "offline"
      ? t("app:presence.offline")
      : presence.statusMessage?.trim() || t(`app:presence.${presence.state}`);
  return { text: `${handle} · ${status}`, showDot: true };
}

/** The conversation page's header: avatar, title, presence or member line, and the page's tools. */
export const ConversationHeader = memo(function ConversationHeader(props: ConversationHeaderProps) {
  const { t } = useTranslation(["app", "common", "errors"]);
  const { conversation, peerPresence } = props;
  // Without its summary (still loading, or the backend out of reach) the conversation can still
  // be searched: the local cache answers offline.
  if (!conversation) {
    return (
      <div
        aria-busy="true"
        className="flex h-[65px] shrink-0 items-center justify-end border-b border-line px-4"
      >
        {props.onSearchClick ? (
          <HeaderIconButton label={t("app:chats.search")} onClick={props.onSearchClick}>
            <IconSearch className="h-5 w-5" />
          </HeaderIconButton>
        ) : null}
      </div>
    );
  }
  const title = conversationTitle(conversation);
  const isDm = conversation.type === "dm";
  const line = isDm
    ? peerLine(conversation.peer?.username ?? "", peerPresence, t)
    : {
        text: t("app:chats.group_members", {
          count: conversation.members.length,
          label: t("app:nav.friends").toLowerCase(),
        }),
        showDot: false,
      };
  const profileLabel = t("app:chats.open_profile");

  return (
    <header className="flex h-[65px] shrink-0 items-center gap-3 border-b border-line px-4">
      <button
        type="button"
        aria-label={isDm ? profileLabel : title}
        title={isDm ? profileLabel : undefined}
        data-user-popover-trigger={isDm ? "" : undefined}
        disabled={!isDm || !props.onProfileClick}
        onClick={props.onProfileClick}
        className="relative shrink-0 rounded-full"
      >
        {isDm ? (
          <Avatar url={conversation.peer?.avatarUrl ?? null} displayName={title} />
        ) : conversation.avatarUrl ? (
          <Avatar url={conversation.avatarUrl} displayName={title} />
        ) : (
          <span className="flex h-10 w-10 items-center justify-center rounded-full bg-accent/15 text-accent">
            <IconUsers className="h-5 w-5" />
          </span>
        )}
        {line.showDot && peerPresence ? (
          <span
            data-testid="presence-dot"
            className={`absolute bottom-0 right-0 h-3 w-3 rounded-full ring-2 ring-surface ${presenceDotClass[peerPresence.state]}`}
          />
        ) : null}
      </button>
      <div className="min-w-0 flex-1">
        <h2 className="flex items-center gap-1.5 truncate font-display text-base font-semibold text-fg">
          {isDm ? null : <IconUsers className="h-4 w-4 shrink-0 text-fg-muted" />}
          <span className="truncate">{title}</span>
        </h2>
        <p className="truncate text-xs text-fg-muted">{line.text}</p>
      </div>
      <div className="flex items-center gap-1">
        {props.callActions}
        <HeaderIconButton label={t("app:chats.search")} onClick={props.onSearchClick}>
          <IconSearch className="h-5 w-5" />
        </HeaderIconButton>
        <HeaderIconButton label={t("app:chats.media")} onClick={props.onMediaClick}>
          <IconImage className="h-5 w-5" />
        </HeaderIconButton>
        {!isDm && props.onInfoClick ? (
          <HeaderIconButton label={t("app:group.info_title")} onClick={props.onInfoClick}>
            <IconInfo className="h-5 w-5" />
          </HeaderIconButton>
        ) : null}
      </div>
    </header>
  );
});
