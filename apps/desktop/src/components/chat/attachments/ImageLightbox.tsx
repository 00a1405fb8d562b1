import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { IconX } from "../../ui/icons";
import { useDialogLock } from "../../ui/useDialogLock";

/** The full image over the whole window; the backdrop, the close button and Escape close it. */
export function ImageLightbox({ url, onClose }: { url: string; onClose: () => void }) {
  const { t } = useTranslation("app");
  useDialogLock(true, onClose);

  return createPortal(
    <div
      role="dialog"
      aria-modal="true"
      aria-label={t("attachments.image_view")}
      onClick={onClose}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/80 backdrop-blur-sm"
    >
      <img
        src={url}
        alt={t("attachments.image_full_alt")}
        onClick={(event) => event.stopPropagation()}
        className="max-h-[92vh] max-w-[92vw] object-contain shadow-2xl"
      />
      <button
        type="button"
        aria-label={t("attachments.close")}
        title={t("attachments.close")}
        onClick={onClose}
        className="absolute right-4 top-4 flex h-10 w-10 items-center justify-center rounded-full bg-white/15 text-white hover:bg-white/25"
      >
        <IconX className="h-5 w-5" />
      </button>
    </div>,
    document.body,
  );
}
