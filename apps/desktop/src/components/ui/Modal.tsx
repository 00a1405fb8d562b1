import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useDialogLock } from "./useDialogLock";
import { CloseButton } from "./CloseButton";

export interface ModalProps {
  open: boolean;
  title: string;
  onClose: () => void;
  children?: ReactNode;
  size?: "md" | "lg";
}

/** The dialog frame. While open, Escape anywhere closes it and the page behind does not scroll. */
export function Modal({ open, title, onClose, children, size = "md" }: ModalProps) {
  const { t } = useTranslation("common");
  useDialogLock(open, onClose);

  if (!open) return null;
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={title}
      onClick={onClose}
      className="fixed inset-0 z-50 flex animate-fade-in items-center justify-center bg-black/60 p-6 backdrop-blur-sm"
    >
      <div
        onClick={(event) => event.stopPropagation()}
        className={`w-full ${size === "lg" ? "max-w-xl" : "max-w-md"} animate-slide-up rounded-2xl border border-line bg-surface-3 shadow-2xl`}
      >
        <div className="flex items-center justify-between border-b border-line px-6 py-4">
          <h2 className="font-display text-lg font-semibold text-fg">{title}</h2>
          <CloseButton label={t("close")} onClose={onClose} />
        </div>
        <div className="max-h-[75vh] overflow-y-auto p-6">{children}</div>
      </div>
    </div>
  );
}
