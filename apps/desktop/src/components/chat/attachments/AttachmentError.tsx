import { useTranslation } from "react-i18next";
import { IconAlert } from "../../ui/icons";

/** The red line of a view whose attachment could not be fetched or opened. */
export function AttachmentError({ message }: { message: string | null }) {
  const { t } = useTranslation("app");
  return (
    <p role="alert" className="flex items-center gap-1.5 text-xs text-red-600 dark:text-red-400">
      <IconAlert className="h-3.5 w-3.5 shrink-0" />
      <span className="min-w-0 break-words">{message ?? t("attachments.download_failed")}</span>
    </p>
  );
}
