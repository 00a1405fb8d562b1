import { useCallback, useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { IconPaperclip } from "../../ui/icons";

const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer.types).includes("Files");

/**
 * Drag and drop of files onto an element: while files are dragged over it the overlay shows;
 * leaving the element itself (not one of its children) or dropping hides it.
 */
export function useFileDrop(onFiles: (files: File[]) => void) {
  const [dragging, setDragging] = useState(false);
  const onDragOver = useCallback((event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    setDragging(true);
  }, []);
  const onDragLeave = useCallback((event: DragEvent) => {
    if (event.target === event.currentTarget) setDragging(false);
  }, []);
  const onDrop = useCallback(
    (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      setDragging(false);
      const files = Array.from(event.dataTransfer.files);
      if (files.length > 0) onFiles(files);
    },
    [onFiles],
  );
  return { dragging, handlers: { onDragOver, onDragEnter: onDragOver, onDragLeave, onDrop } };
}

/** Covers the page while files are dragged over it; lets the events through to the page. */
export function FileDropOverlay({ show }: { show: boolean }) {
  const { t } = useTranslation("app");
  if (!show) return null;
  return (
    <div
      data-drop-overlay=""
      className="pointer-events-none absolute inset-0 z-40 flex items-center justify-center bg-accent/15 backdrop-blur-[1px]"
    >
      <div className="flex items-center gap-2 rounded-xl border-2 border-dashed border-accent bg-surface px-6 py-4 text-sm font-semibold text-accent shadow-lg">
        <IconPaperclip className="h-5 w-5" />
        {t("composer.drop_here")}
      </div>
    </div>
  );
}
