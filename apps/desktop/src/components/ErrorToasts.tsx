import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { onCrashReport, shellRecoveryReport, type CrashReport } from "../lib/system/crashRecovery";
import { IconAlert, IconX } from "./ui/icons";

export const toastLimit = 3;
export const toastLifeMs = 7_000;

/**
 * The crash reports of this page as toasts; 7 s after the last change the newest one goes, except
 * the shell's notice that the window was loaded again, which stays until closed.
 */
export function ErrorToasts() {
  const { t } = useTranslation(["app", "common"]);
  const [toasts, setToasts] = useState<CrashReport[]>(() => {
    const recovered = shellRecoveryReport();
    return recovered ? [recovered] : [];
  });

  useEffect(() => onCrashReport((report) => setToasts((list) => [...list, report].slice(-toastLimit))), []);

  // The shell's word that the window was loaded again stays until it is closed.
  useEffect(() => {
    if (!toasts.some((toast) => toast.source !== "shell")) return;
    const timer = setTimeout(
      () =>
        setToasts((list) => {
          const newest = list.map((toast) => toast.source !== "shell").lastIndexOf(true);
          return list.filter((_, i) => i !== newest);
        }),
      toastLifeMs,
    );
    return () => clearTimeout(timer);
  }, [toasts]);

  if (toasts.length === 0) return null;
  return createPortal(
    <div
      aria-label={t("crash.toasts_label")}
      role="region"
      className="pointer-events-none fixed bottom-4 right-4 z-[100] flex flex-col gap-2"
    >
      {toasts.map((toast) => (
        <div
          key={toast.id}
          role="alert"
          className="pointer-events-auto flex w-96 max-w-[calc(100vw-2rem)] items-start gap-3 rounded-xl border border-rose-500/40 bg-rose-950/80 p-3 text-rose-50 shadow-lg backdrop-blur"
        >
          <IconAlert className="mt-0.5 h-4 w-4 shrink-0 text-rose-300" />
          <div className="min-w-0 flex-1">
            <div className="text-xs font-semibold uppercase tracking-wide text-rose-200">
              {toast.source === "shell"
                ? t("crash.toast_reloaded")
                : toast.source === "promise"
                  ? t("crash.toast_promise")
                  : t("crash.toast_uncaught")}
            </div>
            <div className="break-all text-sm">
              {toast.source === "shell" ? t("crash.page_process_ended") : toast.message}
            </div>
          </div>
          <button
            type="button"
            aria-label={t("common:close")}
            onClick={() => setToasts((list) => list.filter((t) => t.id !== toast.id))}
            className="rounded p-0.5 text-rose-200 hover:bg-rose-500/20"
          >
            <IconX className="h-3.5 w-3.5" />
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}
