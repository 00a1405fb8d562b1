import { memo, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  formatFileSize,
  isViewableImage,
  type MediaIndex,
  type MediaIndexItem,
} from "../../../lib/attachments/media";
import { IconArrowRight, IconFile, IconImage, IconMic, IconVideo, IconX } from "../../ui/icons";
import { AttachmentFile } from "./AttachmentFile";
import { AttachmentImage } from "./AttachmentImage";
import { Revealed } from "../../ui/Revealed";

// The attachments of the loaded history by kind, newest first, each with a jump to its message.

type Tab = "media" | "files" | "audio";
const tabs: readonly Tab[] = ["media", "files", "audio"];

// Making a formatter is far slower than using one.
const stampFormats = new Map<string, Intl.DateTimeFormat>();
function formatStamp(iso: string, locale: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "";
  let format = stampFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, {
      day: "2-digit",
      month: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    });
    stampFormats.set(locale, format);
  }
  return format.format(date);
}

export interface MediaDrawerProps {
  open: boolean;
  index: MediaIndex;
  senderNameFor: (userId: string) => string;
  onJumpToMessage: (messageId: string) => void;
  onClose: () => void;
}

function JumpButton({ onClick }: { onClick: () => void }) {
  const { t } = useTranslation("app");
  return (
    <button
      type="button"
      aria-label={t("media_drawer.jump")}
      title={t("media_drawer.jump")}
      onClick={onClick}
      className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-fg-muted hover:bg-surface-3 hover:text-fg"
    >
      <IconArrowRight className="h-4 w-4" />
    </button>
  );
}

function rowLabel(
  item: MediaIndexItem,
  t: (key: `media_drawer.${string}` | `attachments.${string}`) => string,
) {
  const type = item.handle.mimeType;
  if (item.bucket === "audio") return t("media_drawer.audio_file");
  if (type === "application/pdf") return t("media_drawer.pdf_file");
  if (type.startsWith("text/")) return t("attachments.type_text");
  return type || t("attachments.type_unknown");
}

/** Stays mounted while closed, so the chosen tab survives closing and reopening. */
export const MediaDrawer = memo(function MediaDrawer({
  open,
  index,
  senderNameFor,
  onJumpToMessage,
  onClose,
}: MediaDrawerProps) {
  const { t, i18n } = useTranslation("app");
  const [tab, setTab] = useState<Tab>("media");
  if (!open) return null;
  const label = (kind: Tab) => t(`media_drawer.tab_${kind}`);
  const items = index[tab];
  const stamp = (item: MediaIndexItem) => formatStamp(item.createdAt, i18n.language);

  return (
    <aside
      aria-label={t("chats.media")}
      className="absolute bottom-0 right-0 top-0 z-30 flex w-full max-w-[380px] flex-col border-l border-line bg-surface shadow-2xl"
    >
      <header className="flex items-center gap-2 border-b border-line px-4 py-3">
        <IconImage className="h-5 w-5 text-fg-muted" />
        <div className="min-w-0 flex-1">
          <h3 className="font-semibold text-fg">{t("chats.media")}</h3>
          <p className="text-xs text-fg-muted">{t("media_drawer.items", { count: index.all.length })}</p>
        </div>
        <button
          type="button"
          aria-label={t("media_drawer.close")}
          title={t("media_drawer.close")}
          onClick={onClose}
          className="flex h-8 w-8 items-center justify-center rounded-md text-fg-muted hover:bg-surface-2 hover:text-fg"
        >
          <IconX className="h-4 w-4" />
        </button>
      </header>
      <div role="tablist" className="flex gap-1 border-b border-line px-3 py-2">
        {tabs.map((kind) => (
          <button
            key={kind}
            type="button"
            role="tab"
            aria-selected={tab === kind}
            onClick={() => setTab(kind)}
            className={`rounded-md px-2.5 py-1 text-xs font-semibold ${
              tab === kind ? "bg-accent text-accent-fg" : "text-fg-muted hover:bg-surface-2"
            }`}
          >
            {t("media_drawer.tab_count", { label: label(kind), count: index[kind].length })}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="min-h-0 flex-1 overflow-y-auto p-3">
        {items.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-10 text-center text-sm text-fg-muted">
            {tab === "audio" ? (
              <IconMic className="h-6 w-6" />
            ) : tab === "files" ? (
              <IconFile className="h-6 w-6" />
            ) : (
              <IconImage className="h-6 w-6" />
            )}
            <p>{t("media_drawer.empty", { kind: label(tab).toLocaleLowerCase(i18n.language) })}</p>
          </div>
        ) : tab === "media" ? (
          <ul className="grid grid-cols-2 gap-2">
            {items.map((item) => (
              <li key={item.handle.id} className="flex flex-col gap-1 rounded-lg bg-surface-2 p-1.5">
                <div className="flex aspect-square items-center justify-center overflow-hidden rounded-md bg-black/10">
                  {isViewableImage(item.handle.mimeType) ? (
                    <AttachmentImage handle={item.handle} compact />
                  ) : item.handle.mimeType.startsWith("video/") ? (
                    <span className="flex flex-col items-center gap-1 text-xs text-fg-muted">
                      <IconVideo className="h-6 w-6" />
                      {t("media_drawer.video")}
                    </span>
                  ) : (
                    <IconImage className="h-6 w-6 text-fg-muted" />
                  )}
                </div>
                <div className="flex items-center gap-1">
                  <div className="min-w-0 flex-1 text-[11px] leading-tight">
                    <p className="truncate font-medium text-fg">
                      <Revealed text={senderNameFor(item.senderId)} name />
                    </p>
                    <p className="text-fg-muted">{stamp(item)}</p>
                  </div>
                  <JumpButton onClick={() => onJumpToMessage(item.messageId)} />
                </div>
              </li>
            ))}
          </ul>
        ) : (
          <ul className="flex flex-col gap-2">
            {items.map((item) => (
              <li key={item.handle.id} className="flex flex-col gap-1.5 rounded-lg bg-surface-2 p-2 text-xs">
                <div className="flex items-center gap-2">
                  {item.bucket === "audio" ? (
                    <IconMic className="h-5 w-5 shrink-0 text-fg-muted" />
                  ) : (
                    <IconFile className="h-5 w-5 shrink-0 text-fg-muted" />
                  )}
                  <div className="min-w-0 flex-1">
                    <p className="truncate font-medium text-fg">{rowLabel(item, t)}</p>
                    <p className="truncate text-fg-muted">
                      {formatFileSize(item.handle.sizeBytes)} ·{" "}
                      <Revealed text={senderNameFor(item.senderId)} name />
                    </p>
                  </div>
                </div>
                {item.bucket === "files" ? <AttachmentFile handle={item.handle} /> : null}
                <div className="flex items-center justify-between text-[11px] text-fg-muted">
                  <span>{stamp(item)}</span>
                  <JumpButton onClick={() => onJumpToMessage(item.messageId)} />
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>
    </aside>
  );
});
