import { useTranslation } from "react-i18next";
import type { QuotedMessage } from "../conversationView";
import { IconReply } from "../../ui/icons";
import { Revealed } from "../../ui/Revealed";

/** The message replied to: a button that jumps to it. A deleted quote never shows its old text. */
export function QuotedBlock({
  quoted,
  mine,
  onJump,
}: {
  quoted: QuotedMessage;
  mine: boolean;
  onJump: () => void;
}) {
  const { t } = useTranslation("app");
  const line = quoted.deleted
    ? t("bubble.deleted")
    : quoted.isAttachment && quoted.snippet === ""
      ? `📎 ${t("bubble.attachment")}`
      : quoted.snippet;
  return (
    <button
      type="button"
      onClick={onJump}
      data-quote-of={quoted.id}
      className={`mb-1.5 flex w-full min-w-0 flex-col rounded-lg border-l-2 px-2 py-1 text-left text-xs ${
        mine ? "border-white/60 bg-white/15" : "border-accent bg-surface-2"
      }`}
    >
      <span className="flex items-center gap-1 font-semibold">
        <IconReply className="h-3 w-3 shrink-0" />
        <span className="truncate">
          <Revealed text={quoted.senderName} name />
        </span>
      </span>
      <span className="truncate opacity-80">
        <Revealed text={line} />
      </span>
    </button>
  );
}
