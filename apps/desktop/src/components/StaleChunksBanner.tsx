import { useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { onStaleChunks, staleChunksDetected } from "../lib/system/staleChunks";

/** Shown when a part of the page could not be loaded even after a reload for it. */
export function StaleChunksBanner() {
  const { t } = useTranslation("common");
  const stale = useSyncExternalStore(onStaleChunks, staleChunksDetected);
  if (!stale) return null;
  return (
    <div
      role="alert"
      className="fixed bottom-4 left-1/2 z-50 flex max-w-[min(36rem,90vw)] -translate-x-1/2 items-center gap-3 rounded-lg bg-surface-2 px-4 py-3 text-sm text-fg shadow-xl ring-1 ring-line"
    >
      <span>{t("stale_page")}</span>
      <button
        type="button"
        onClick={() => window.location.reload()}
        className="shrink-0 rounded-md bg-accent px-3 py-1 text-xs font-semibold text-accent-fg hover:bg-accent/90"
      >
        {t("reload")}
      </button>
    </div>
  );
}
