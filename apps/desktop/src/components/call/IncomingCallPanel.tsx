import { memo } from "react";
import { useTranslation } from "react-i18next";
import { avatarToneFor, cardAvatarClass, initialOf } from "../../lib/call/avatarTone";
import type { ConversationSummary } from "../../lib/conversations/conversations";
import { useCall } from "../../providers/CallProvider";
import { useFriendshipsContext } from "../../providers/FriendshipsProvider";
import { IconLock, IconPhone, IconPhoneOff, IconVideo } from "../ui/icons";
import { callerDisplayName, callTitle } from "./callTitle";

/** The conversation page's own ringing panel while this conversation's call rings here. */
export const IncomingCallPanel = memo(function IncomingCallPanel({
  conversation,
}: {
  conversation: ConversationSummary;
}) {
  const { t } = useTranslation(["app"]);
  const { state, acceptIncoming, rejectIncoming } = useCall();
  const { friendships } = useFriendshipsContext();
  if (state.kind !== "incoming" || state.conversationId !== conversation.id) return null;
  const caller = callerDisplayName(conversation, friendships, state.fromUserId);
  const group = conversation.type === "group";
  const title = group ? callTitle(conversation, t("app:chats.new_group")) : caller;
  const callerMember = conversation.members.find((m) => m.userId === state.fromUserId);
  const avatarUrl = group
    ? (conversation.avatarUrl ?? callerMember?.profile?.avatarUrl)
    : callerMember?.profile?.avatarUrl;
  const video = state.mediaKind === "video";
  return (
    <section
      aria-label={t("app:call.incoming_title")}
      data-testid="incoming-call-panel"
      className="flex shrink-0 flex-col items-center gap-3 border-b border-line bg-surface px-4 py-6"
    >
      <h3 className="text-xs font-semibold uppercase tracking-wide text-fg-muted">
        {t("app:call.incoming_title")}
      </h3>
      <div className="relative flex h-24 w-24 items-center justify-center">
        <span className="absolute inset-0 animate-ping rounded-full bg-accent/30" />
        <span className="absolute inset-0 animate-ping rounded-full bg-accent/20 [animation-delay:1s]" />
        <span
          className={`relative flex h-24 w-24 items-center justify-center overflow-hidden rounded-full text-3xl font-semibold ${cardAvatarClass[avatarToneFor(state.fromUserId)]}`}
        >
          {avatarUrl ? (
            <img src={avatarUrl} alt="" className="h-full w-full object-cover" />
          ) : (
            initialOf(title)
          )}
        </span>
      </div>
      <p className="text-lg font-semibold">{title}</p>
      <p className="flex items-center gap-1 text-xs text-fg-muted">
        <IconLock className="h-3.5 w-3.5" />
        {t("app:call.e2ee_short")} · {video ? t("app:call.video_call") : t("app:call.voice_call")}
        {group ? ` · ${t("app:call.incoming_group_from", { name: caller })}` : null}
      </p>
      <div className="flex gap-3">
        <button
          type="button"
          onClick={rejectIncoming}
          className="flex items-center gap-1.5 rounded-full border border-red-600 px-4 py-2 text-sm text-red-600 hover:bg-red-600/10"
        >
          <IconPhoneOff className="h-4 w-4" />
          {t("app:call.decline")}
        </button>
        <button
          type="button"
          onClick={() => acceptIncoming("audio")}
          className="flex items-center gap-1.5 rounded-full bg-emerald-600 px-4 py-2 text-sm text-white hover:bg-emerald-500"
        >
          <IconPhone className="h-4 w-4" />
          {video ? t("app:call.accept_audio") : t("app:call.accept")}
        </button>
        {video ? (
          <button
            type="button"
            onClick={() => acceptIncoming("video")}
            className="flex items-center gap-1.5 rounded-full bg-emerald-600 px-4 py-2 text-sm text-white hover:bg-emerald-500"
          >
            <IconVideo className="h-4 w-4" />
            {t("app:call.accept_video")}
          </button>
        ) : null}
      </div>
    </section>
  );
});
