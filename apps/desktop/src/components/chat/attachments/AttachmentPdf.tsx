import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { formatFileSize } from "../../../lib/attachments/media";
import type { AttachmentHandle } from "../../../lib/messages/payload";
import { IconFile } from "../../ui/icons";
import { AttachmentError } from "./AttachmentError";
import { AttachmentPlaceholder } from "./AttachmentPlaceholder";
import { useAttachment } from "./loadAttachment";
import { useObjectUrl } from "./useObjectUrl";

/** The name a PDF is saved under from its own card. */
export const pdfDownloadName = (handle: Pick<AttachmentHandle, "id">) =>
  `attachment-${handle.id.slice(0, 8)}.pdf`;

/** A PDF card with its download and an inline preview, closed at first. */
export function AttachmentPdf({ handle }: { handle: AttachmentHandle }) {
  const { t } = useTranslation("app");
  const load = useAttachment(handle);
  const loaded = load.state === "ready" ? load.blob : null;
  const pdf = useMemo(() => (loaded ? loaded.slice(0, loaded.size, "application/pdf") : null), [loaded]);
  const url = useObjectUrl(pdf);
  const [preview, setPreview] = useState(false);

  if (load.state === "failed") return <AttachmentError message={load.message} />;
  if (!url) {
    return <AttachmentPlaceholder className="h-24 w-80" />;
  }
  return (
    <div className="w-[420px] max-w-full overflow-hidden rounded-lg bg-black/10" data-pdf-card="">
      <div className="flex items-center gap-2 px-2.5 py-2 text-xs">
        <IconFile className="h-5 w-5 shrink-0" />
        <span className="min-w-0 flex-1 truncate font-medium">
          {t("attachments.pdf_size", { size: formatFileSize(handle.sizeBytes) })}
        </span>
        <button
          type="button"
          aria-expanded={preview}
          onClick={() => setPreview((p) => !p)}
          className="rounded-md px-2 py-1 font-semibold hover:bg-black/15"
        >
          {preview ? t("attachments.collapse") : t("attachments.preview")}
        </button>
        <a
          href={url}
          download={pdfDownloadName(handle)}
          className="rounded-md bg-black/15 px-2 py-1 font-semibold hover:bg-black/25"
        >
          {t("attachments.download")}
        </a>
      </div>
      {preview ? (
        <object data={url} type="application/pdf" className="h-[420px] w-full bg-white">
          <p className="p-3 text-xs text-fg-muted">{t("attachments.preview_unavailable")}</p>
        </object>
      ) : null}
    </div>
  );
}
