import type { MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { revealHidden } from "../../../lib/ui/hiddenCharacters";
import { Avatar } from "../../ui/Avatar";

export interface BubbleAvatarProps {
  show: boolean;
  displayName?: string;
  avatarUrl?: string | null;
  onClick?: (event: MouseEvent) => void;
}

/** The avatar beside the last message of a run; an empty slot of the same size otherwise. */
export function BubbleAvatar({ show, displayName, avatarUrl, onClick }: BubbleAvatarProps) {
  const { t } = useTranslation("app");
  if (!show) return <div className="h-8 w-8 shrink-0" aria-hidden="true" />;
  const avatar = <Avatar url={avatarUrl ?? null} displayName={displayName} className="h-8 w-8 text-xs" />;
  if (!onClick) return avatar;
  return (
    <button
      type="button"
      data-user-popover-trigger=""
      aria-label={displayName ? revealHidden(displayName, true) : t("bubble.profile")}
      onClick={onClick}
      className="shrink-0 rounded-full focus:outline-none focus-visible:ring-2 focus-visible:ring-accent/50"
    >
      {avatar}
    </button>
  );
}
