import { useTranslation } from "react-i18next";
import { IconFile, IconX } from "../../ui/icons";
import { useObjectUrl } from "./useObjectUrl";

/** One chosen file above the composer's row: a preview of an image, else its name, type and size. */
function AttachmentChip({ file, onRemove }: { file: File; onRemove: () => void }) {
  const { t } = useTranslation("app");
  const image = file.type.startsWith("image/");
  const url = useObjectUrl(image ? file : null);
  return (
    <li className="relative flex items-center gap-2 rounded-lg border border-line bg-surface-2 p-1.5 text-xs">
      {image ? (
        url ? (
          <img src={url} alt={file.name} className="h-20 w-20 rounded-md object-cover" />
        ) : (
          <div className="h-20 w-20 rounded-md bg-surface-3" />
        )
      ) : (
        <>
          <IconFile className="h-5 w-5 shrink-0 text-fg-muted" />
          <div className="min-w-0 max-w-[180px]">
            <p className="truncate font-medium text-fg">{file.name || t("composer.file")}</p>
            <p className="truncate text-fg-muted">
              {file.type || t("composer.unknown_type")} ·{" "}
              {t("composer.kilobytes", { size: Math.round(file.size / 1024) })}
            </p>
          </div>
        </>
      )}
      <button
        type="button"
        aria-label={t("composer.remove")}
        title={t("composer.remove")}
        onClick={onRemove}
        className="absolute -right-1.5 -top-1.5 flex h-5 w-5 items-center justify-center rounded-full bg-surface-3 text-fg-muted shadow hover:text-fg"
      >
        <IconX className="h-3 w-3" />
      </button>
    </li>
  );
}

export function AttachmentChips({
  files,
  onRemove,
}: {
  files: readonly File[];
  onRemove: (index: number) => void;
}) {
  if (files.length === 0) return null;
  return (
    <ul className="mb-2 flex flex-wrap gap-2" data-attachment-chips="">
      {files.map((file, index) => (
        <AttachmentChip
          key={`${index}:${file.name}:${file.size}:${file.lastModified}`}
          file={file}
          onRemove={() => onRemove(index)}
        />
      ))}
    </ul>
  );
}
