import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  checkForUpdate,
  installUpdate,
  isNetworkFailure,
  noUpdate,
  progressPercent,
  updateCheckIntervalMs,
  type UpdateState,
} from "../lib/system/updater";
import { IconArrowRight, IconX } from "./ui/icons";
import { Spinner } from "./ui/Spinner";

/** The desktop program's update offer: checked at start and hourly, installed on request. */
export function UpdateBanner() {
  const { t } = useTranslation(["app", "common", "errors"]);
  const [state, setState] = useState<UpdateState>(noUpdate);
  const [dismissed, setDismissed] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);

  useEffect(() => {
    let alive = true;
    const check = () => {
      void checkForUpdate().then((next) => {
        if (alive) setState(next);
      });
    };
    check();
    const timer = window.setInterval(check, updateCheckIntervalMs);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, []);

  if (!state.available || dismissed) return null;

  const install = async () => {
    setInstalling(true);
    setProgress(0);
    try {
      await installUpdate((downloaded, total) => {
        const percent = progressPercent(downloaded, total);
        if (percent !== null) setProgress(percent);
      });
    } catch (err) {
      // The shell's words stay in the log; the card says it in the user's language.
      console.warn("installUpdate failed", err);
      setState((s) => ({ ...s, error: err instanceof Error ? err.message : String(err) }));
      setInstalling(false);
      setProgress(null);
    }
  };

  return (
    <div
      role="status"
      aria-live="polite"
      className="fixed bottom-6 start-6 z-50 w-80 rounded-2xl border border-line bg-surface-3 p-4 shadow-2xl"
    >
      <div className="flex items-start gap-3">
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-accent/15 text-accent">
          <IconArrowRight className="h-4 w-4 -rotate-90" />
        </span>
        <div className="min-w-0 flex-1">
          <p className="text-sm font-semibold text-fg">
            {t("app:update.available")}
            {state.version ? ` · v${state.version}` : ""}
          </p>
          {state.notes ? <p className="line-clamp-3 text-xs text-fg-muted">{state.notes}</p> : null}
          {state.error ? (
            <p className="mt-1 text-xs text-rose-500">
              {isNetworkFailure(state.error) ? t("app:update.failedNetwork") : t("app:update.failed")}
            </p>
          ) : null}
        </div>
        {installing ? null : (
          <button
            type="button"
            aria-label={t("common:close")}
            onClick={() => setDismissed(true)}
            className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-fg-muted hover:bg-surface-2 hover:text-fg"
          >
            <IconX className="h-4 w-4" />
          </button>
        )}
      </div>
      <button
        type="button"
        onClick={() => void install()}
        disabled={installing}
        className="mt-3 flex w-full items-center justify-center gap-2 rounded-lg bg-accent px-3 py-2 text-sm font-semibold text-accent-fg disabled:opacity-70"
      >
        {installing ? (
          <>
            <Spinner className="h-4 w-4" />
            {(progress ?? 0) >= 100
              ? t("app:update.installing")
              : `${t("app:update.downloading")} ${Math.round(progress ?? 0)}%`}
          </>
        ) : (
          t("app:update.install")
        )}
      </button>
    </div>
  );
}
