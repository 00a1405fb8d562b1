import { useTranslation } from "react-i18next";
import type { AttachmentHandle, ParsedPoll } from "../../../lib/messages/payload";
import { IconFile } from "../../ui/icons";

/** A message's files, each as a card with its type and size; the media views replace it by type. */
export function AttachmentCards({ attachments }: { attachments: readonly AttachmentHandle[] }) {
  const { t } = useTranslation("app");
  return (
    <div className="mt-1 flex flex-col gap-1">
      {attachments.map((handle, index) => (
        <div
          key={typeof handle?.id === "string" ? handle.id : index}
          className="flex items-center gap-2 rounded-lg bg-black/10 px-2 py-1.5 text-xs"
        >
          <IconFile className="h-4 w-4 shrink-0" />
          <span className="truncate">
            {typeof handle?.mimeType === "string" ? handle.mimeType : t("composer.file")}
          </span>
          {typeof handle?.sizeBytes === "number" ? (
            <span className="opacity-70">
              {t("composer.kilobytes", { size: Math.round(handle.sizeBytes / 1024) })}
            </span>
          ) : null}
        </div>
      ))}
    </div>
  );
}

/** A poll's question and options; voting arrives with the poll card. */
export function PollSummary({ poll }: { poll: ParsedPoll }) {
  const { t } = useTranslation("app");
  return (
    <div className="min-w-[12rem]">
      <p className="font-semibold">
        {t("composer.poll_prefix")}
        {poll.question}
      </p>
      <ul className="mt-1 space-y-0.5">
        {poll.options.map((option) => (
          <li key={option.id} className="flex gap-1.5">
            <span>{option.emoji}</span>
            <span>{option.text}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
