import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Navigate } from "react-router-dom";
import { Spinner } from "../../components/ui/Spinner";
import { IconAlert } from "../../components/ui/icons";
import { completeAuthCallback } from "../../lib/account/auth";
import { supabaseClient } from "../../lib/backend/supabaseClient";

type CallbackState = { kind: "pending" } | { kind: "done" } | { kind: "error"; message: string };

/** Completes a sign-in link in this page instance; the tokens then leave the address bar and the history. */
export function AuthCallbackPage() {
  const { t } = useTranslation(["common", "errors"]);
  const [state, setState] = useState<CallbackState>({ kind: "pending" });
  const started = useRef(false);

  useEffect(() => {
    // A code can be exchanged only once, so a second mount (strict mode) must not repeat it.
    if (started.current) return;
    started.current = true;
    completeAuthCallback(supabaseClient, window.location.href).then(
      () => {
        window.history.replaceState(window.history.state, "", "/chats");
        setState({ kind: "done" });
      },
      (err: unknown) =>
        setState({ kind: "error", message: err instanceof Error ? err.message : t("errors:generic") }),
    );
  }, [t]);

  if (state.kind === "done") return <Navigate to="/chats" replace />;
  return (
    <div className="flex min-h-screen items-center justify-center bg-surface p-6">
      {state.kind === "pending" ? (
        <div className="flex flex-col items-center gap-3 text-fg-muted">
          <Spinner className="h-8 w-8 text-accent" />
          <p className="text-sm">{t("finalising_session")}</p>
        </div>
      ) : (
        <div
          role="alert"
          className="flex max-w-md items-start gap-3 rounded-xl border border-rose-500/40 bg-rose-500/10 p-4 text-sm text-rose-600 dark:text-rose-300"
        >
          <IconAlert className="mt-0.5 h-4 w-4 shrink-0" />
          <span>{state.message}</span>
        </div>
      )}
    </div>
  );
}
