import { memo, useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useCallPresence } from "../../hooks/useCallPresence";
import { useAuth } from "../../providers/AuthProvider";
import { useCall } from "../../providers/CallProvider";
import { Spinner } from "../ui/Spinner";
import { IconPhone } from "../ui/icons";

const forgetRejoinMs = 3000;

/** Under the conversation header: who is in the conversation's call, with a way to join. */
export const ActiveCallBanner = memo(function ActiveCallBanner({
  conversationId,
}: {
  conversationId: string;
}) {
  const { t } = useTranslation(["app"]);
  const { session } = useAuth();
  const { state, lastCallConversationId, joinActiveCall, dismissLastCall } = useCall();
  const me = session?.user.id;
  const present = useCallPresence(conversationId).filter((id) => id !== me);
  const inThisCall =
    (state.kind === "connected" || state.kind === "connecting" || state.kind === "outgoing") &&
    state.conversationId === conversationId;
  const rejoin = state.kind === "idle" && lastCallConversationId === conversationId;
  const nobody = present.length === 0;

  useEffect(() => {
    if (!rejoin || !nobody) return;
    const timer = window.setTimeout(dismissLastCall, forgetRejoinMs);
    return () => window.clearTimeout(timer);
  }, [rejoin, nobody, dismissLastCall]);

  if (inThisCall || (nobody && !rejoin)) return null;
  const count = Math.max(present.length, rejoin ? 1 : 0);
  const busy = state.kind !== "idle";
  return (
    <div
      data-testid="active-call-banner"
      className="flex shrink-0 items-center gap-2 border-b border-emerald-600/30 bg-emerald-600/10 px-4 py-2 text-sm text-emerald-700 dark:text-emerald-300"
    >
      <IconPhone className="h-4 w-4" />
      <span className="flex-1">{t("app:call.active_in_conv", { count })}</span>
      <button
        type="button"
        disabled={busy}
        onClick={() => joinActiveCall(conversationId, "audio")}
        className="flex items-center gap-1 rounded-full bg-emerald-600 px-3 py-1 text-white disabled:opacity-50"
      >
        {busy ? <Spinner className="h-3.5 w-3.5" /> : <IconPhone className="h-3.5 w-3.5" />}
        {t("app:call.join")}
      </button>
    </div>
  );
});
