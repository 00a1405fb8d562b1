import { useTranslation } from "react-i18next";
import { describeMessagingFailure } from "../../lib/messages/failureText";
import { isManualOutboxItem, type OutboxItem } from "../../lib/messages/outbox";
import { Spinner } from "../ui/Spinner";

export interface PendingBubbleProps {
  item: OutboxItem;
  onRetry: () => void;
  onCancel: () => void;
}

/** A text that has not gone out yet: retried on its own, or waiting for the user after 8 tries. */
export function PendingBubble({ item, onRetry, onCancel }: PendingBubbleProps) {
  const { t } = useTranslation(["app", "errors"]);
  const manual = isManualOutboxItem(item);
  return (
    <div className="flex justify-end px-4 py-1" data-pending-id={item.id}>
      <div
        className={`max-w-[72%] rounded-2xl rounded-br-md border px-3 py-2 text-sm ${
          manual ? "border-red-500/70 bg-red-500/10" : "border-dashed border-accent/70 opacity-70"
        }`}
      >
        <p className="whitespace-pre-wrap break-words">{item.text}</p>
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
        {manual ? (
          <div className="mt-2 flex gap-2">
            <button
              type="button"
              onClick={onRetry}
              className="rounded-md bg-accent px-2.5 py-1 text-xs font-medium text-accent-fg hover:bg-accent/90"
            >
              {t("app:outbox.retry")}
            </button>
            <button
              type="button"
              onClick={onCancel}
              className="rounded-md px-2.5 py-1 text-xs font-medium text-fg-muted hover:bg-surface-2 hover:text-fg"
            >
              {t("app:outbox.discard")}
            </button>
          </div>
        ) : null}
      </div>
    </div>
  );
}
