import { memo } from "react";
import { useTranslation } from "react-i18next";
import { describeMessagingFailure } from "../../lib/messages/failureText";
import { isHeldOutboxItem, type OutboxItem } from "../../lib/messages/outbox";
import { Spinner } from "../ui/Spinner";

/** A longer text (one the backend refused as too large) shows its start only. */
const shownTextLimit = 2_000;

export interface PendingBubbleProps {
  item: OutboxItem;
  /** Called with the item's id. */
  onRetry: (itemId: string) => void;
  onCancel: (itemId: string) => void;
}

/**
 * A text that has not gone out yet: on its way, retried on its own after a failure (the user may
 * send it at once or discard it), or refused by the backend with its reason, waiting for the user.
 */
export const PendingBubble = memo(function PendingBubble({ item, onRetry, onCancel }: PendingBubbleProps) {
  const { t } = useTranslation(["app", "errors"]);
  const manual = isHeldOutboxItem(item);
  const failedOnce = item.attempts > 0;
  return (
    <div
      className="flex justify-end px-4 py-1"
      data-pending-id={item.id}
      data-pending-state={manual ? "refused" : failedOnce ? "retrying" : "sending"}
    >
      <div
        className={`max-w-[72%] rounded-2xl rounded-br-md border px-3 py-2 text-sm ${
          manual ? "border-red-500/70 bg-red-500/10" : "border-dashed border-accent/70 opacity-70"
        }`}
      >
        <p className="whitespace-pre-wrap break-words">
          {item.text.length > shownTextLimit ? `${item.text.slice(0, shownTextLimit)}…` : item.text}
        </p>
        <div
          role="status"
          className={`mt-1 flex items-center gap-1.5 text-[10px] font-semibold uppercase tracking-wide ${
            manual ? "text-red-500" : "text-fg-muted"
          }`}
        >
          {manual ? (
            <span>
              {item.lastError ? describeMessagingFailure(t, item.lastError) : t("app:outbox.failed")}
            </span>
          ) : item.attempts === 0 ? (
            <>
              <Spinner className="h-3 w-3" />
              <span>{t("app:outbox.sending")}</span>
            </>
          ) : (
            <span>{t("app:outbox.retrying", { count: item.attempts })}</span>
          )}
        </div>
        {manual || failedOnce ? (
          <div className="mt-2 flex gap-2">
            <button
              type="button"
              onClick={() => onRetry(item.id)}
              className="rounded-md bg-accent px-2.5 py-1 text-xs font-medium text-accent-fg hover:bg-accent/90"
            >
              {t("app:outbox.retry")}
            </button>
            <button
              type="button"
              onClick={() => onCancel(item.id)}
              className="rounded-md px-2.5 py-1 text-xs font-medium text-fg-muted hover:bg-surface-2 hover:text-fg"
            >
              {t("app:outbox.discard")}
            </button>
          </div>
        ) : null}
      </div>
    </div>
  );
});
