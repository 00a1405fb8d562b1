import { useTranslation } from "react-i18next";
import type { UploadProgress } from "../../../lib/attachments/attachments";

/** The composer's line while a message's files are prepared or uploaded. */
export function UploadProgressBar({
  progress,
  preparing,
}: {
  progress: UploadProgress | null;
  preparing: boolean;
}) {
  const { t } = useTranslation("app");
  if (!progress && !preparing) return null;
  const percent =
    progress && progress.totalBytes > 0 ? Math.round((progress.sentBytes / progress.totalBytes) * 100) : 0;
  const label = progress
    ? t("attachments.uploading", {
        current: Math.min(progress.done + 1, progress.total),
        total: progress.total,
      })
    : t("attachments.preparing");
  return (
    <div className="mb-2 text-xs text-fg-muted" data-upload-progress="">
      <p>{label}</p>
      <div
        role="progressbar"
        aria-label={t("attachments.upload_progress")}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        className="mt-1 h-1.5 overflow-hidden rounded-full bg-surface-3"
      >
        <div className="h-full rounded-full bg-accent transition-all" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}
