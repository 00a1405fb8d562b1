import { memo } from "react";
import { useTranslation } from "react-i18next";
import { useCall } from "../../providers/CallProvider";
import { IconPhone, IconVideo } from "../ui/icons";

/** Starts a voice or video call; disabled while any call, ringing or error state exists. */
export const CallButton = memo(function CallButton({
  conversationId,
  kind,
}: {
  conversationId: string;
  kind: "audio" | "video";
}) {
  const { t } = useTranslation(["app"]);
  const { state, startCall } = useCall();
  const busy = state.kind !== "idle";
  const label = busy
    ? t("app:call.busy")
    : kind === "video"
      ? t("app:call.start_video")
      : t("app:call.start_audio");
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={busy}
      data-call-button={kind}
      onClick={() => startCall(conversationId, kind)}
      className="flex h-9 w-9 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg disabled:opacity-40"
    >
      {kind === "video" ? <IconVideo className="h-5 w-5" /> : <IconPhone className="h-5 w-5" />}
    </button>
  );
});
