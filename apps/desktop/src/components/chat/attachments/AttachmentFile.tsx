import { useState } from "react";
import { useTranslation } from "react-i18next";
import {
  attachmentDownloadName,
  fileTypeLabel,
  formatFileSize,
  savedFileType,
} from "../../../lib/attachments/media";
import type { AttachmentHandle } from "../../../lib/messages/payload";
import { IconFile } from "../../ui/icons";
import { Spinner } from "../../ui/Spinner";
import { AttachmentError } from "./AttachmentError";
import { attachmentErrorText, loadAttachment } from "./loadAttachment";

/** How long a download link's object URL outlives the click. */
export const downloadUrlLifetimeMs = 60_000;

/** Saves a blob under a name through a temporary link, typed as its name says (savedFileType). */
export function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob.slice(0, blob.size, savedFileType(name)));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), downloadUrlLifetimeMs);
}

/** The localised kind of a file ("CSV file", "Text file", its type, or "File"). */
export function useFileTypeLabel(mimeType: string): string {
  const { t } = useTranslation("app");
  const label = fileTypeLabel(mimeType);
  switch (label.kind) {
    case "extension":
      return t("attachments.type_extension", { extension: label.extension });
    case "text":
      return t("attachments.type_text");
    case "mime":
      return label.mimeType;
    default:
      return t("attachments.type_unknown");
  }
}

/** A file card; the file is fetched only when its download button is pressed. */
export function AttachmentFile({ handle }: { handle: AttachmentHandle }) {
  const { t } = useTranslation("app");
  const typeLabel = useFileTypeLabel(handle.mimeType);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null | undefined>(undefined);

  const download = async () => {
    if (busy) return;
    setBusy(true);
    setError(undefined);
    try {
      saveBlob(await loadAttachment(handle), attachmentDownloadName(handle));
    } catch (err) {
      setError(attachmentErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div
      className="flex w-[280px] max-w-full flex-col gap-1 rounded-lg bg-black/10 px-2.5 py-2"
      data-file-card=""
    >
      <div className="flex items-center gap-2">
        <IconFile className="h-6 w-6 shrink-0" />
        <div className="min-w-0 flex-1">
          <p className="truncate text-xs font-medium">{typeLabel}</p>
          <p className="text-[11px] opacity-75">{formatFileSize(handle.sizeBytes)}</p>
        </div>
        <button
          type="button"
          disabled={busy}
          title={t("attachments.download")}
          onClick={() => void download()}
          className="flex h-8 shrink-0 items-center gap-1 rounded-md bg-black/15 px-2 text-xs font-semibold hover:bg-black/25 disabled:opacity-50"
        >
          {busy ? <Spinner className="h-3.5 w-3.5" /> : null}
          {t("attachments.download")}
        </button>
      </div>
      {error !== undefined ? <AttachmentError message={error} /> : null}
    </div>
  );
}
