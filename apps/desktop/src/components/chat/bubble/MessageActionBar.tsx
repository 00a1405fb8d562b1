import { useRef, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { quickReactions } from "../../../lib/messages/bubbleRules";
import { IconForward, IconMore, IconPlus, IconReply, IconSmile, IconX } from "../../ui/icons";
import { useDismiss } from "./useDismiss";

function BarButton({
  label,
  onClick,
  children,
}: {
  label: string;
  onClick: (e: MouseEvent) => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="flex h-7 w-7 items-center justify-center rounded-md text-fg-muted hover:bg-surface-2 hover:text-fg"
    >
      {children}
    </button>
  );
}

export interface MessageActionBarProps {
  mine: boolean;
  onReact?: () => void;
  onReply?: () => void;
  onForward?: () => void;
  /** Opens the menu at the button's left edge, 8 px below it. */
  onMore?: (anchor: { x: number; y: number }) => void;
}

/** The hover bar floating 12 px above the bubble, on the bubble's own side; shown while wanted. */
export function MessageActionBar({ mine, onReact, onReply, onForward, onMore }: MessageActionBarProps) {
  const { t } = useTranslation("app");
  if (!onReact && !onReply && !onForward && !onMore) return null;
  return (
    <div
      role="toolbar"
      aria-label={t("bubble.more")}
      className={`absolute -top-3 z-10 flex -translate-y-full items-center gap-0.5 rounded-lg border border-line bg-surface-3 p-0.5 shadow-md ${
        mine ? "right-2" : "left-2"
      }`}
    >
      {onReact ? (
        <BarButton label={t("bubble.react")} onClick={onReact}>
          <IconSmile className="h-4 w-4" />
        </BarButton>
      ) : null}
      {onReply ? (
        <BarButton label={t("bubble.reply")} onClick={onReply}>
          <IconReply className="h-4 w-4" />
        </BarButton>
      ) : null}
      {onForward ? (
        <BarButton label={t("bubble.forward")} onClick={onForward}>
          <IconForward className="h-4 w-4" />
        </BarButton>
      ) : null}
      {onMore ? (
        <BarButton
          label={t("bubble.more")}
          onClick={(event) => {
            const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
            onMore({ x: box.left, y: box.bottom + 8 });
          }}
        >
          <IconMore className="h-4 w-4" />
        </BarButton>
      ) : null}
    </div>
  );
}

export interface QuickReactionBarProps {
  mine: boolean;
  onPick: (emoji: string) => void;
  onClose: () => void;
  /** Opens the full emoji picker for this message. */
  onMore?: () => void;
}

/** The eight quick reactions, just below the hover bar. */
export function QuickReactionBar({ mine, onPick, onClose, onMore }: QuickReactionBarProps) {
  const { t } = useTranslation("app");
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(true, ref, onClose);
  return (
    <div
      ref={ref}
      className={`absolute -top-1 z-20 flex items-center gap-0.5 rounded-full border border-line bg-surface-3 px-1 py-0.5 shadow-lg ${
        mine ? "right-2" : "left-2"
      }`}
    >
      {quickReactions.map((emoji) => (
        <button
          key={emoji}
          type="button"
          aria-label={emoji}
          onClick={() => onPick(emoji)}
          className="flex h-8 w-8 items-center justify-center rounded-full font-emoji text-lg hover:bg-surface-2"
        >
          {emoji}
        </button>
      ))}
      {onMore ? (
        <button
          type="button"
          data-emoji-trigger=""
          aria-label={t("emoji.more_reactions")}
          title={t("emoji.more_reactions")}
          onClick={onMore}
          className="flex h-7 w-7 items-center justify-center rounded-full text-fg-muted hover:bg-surface-2"
        >
          <IconPlus className="h-3.5 w-3.5" />
        </button>
      ) : null}
      <button
        type="button"
        aria-label={t("bubble.close_reactions")}
        onClick={onClose}
        className="flex h-7 w-7 items-center justify-center rounded-full text-fg-muted hover:bg-surface-2"
      >
        <IconX className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}
