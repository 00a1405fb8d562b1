import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router-dom";
import { avatarToneFor, cardAvatarClass, initialOf } from "../../lib/call/avatarTone";
import { ringer } from "../../lib/call/ringer";
import { useAuth } from "../../providers/AuthProvider";
import { useCall } from "../../providers/CallProvider";
import { useConversationsContext } from "../../providers/ConversationsProvider";
import { useFriendshipsContext } from "../../providers/FriendshipsProvider";
import { IconLock, IconPhone, IconPhoneOff, IconScreenShare } from "../ui/icons";
import { CallTimer } from "./CallTimer";
import { callerDisplayName, callTitle } from "./callTitle";

const onCallRoute = (pathname: string, conversationId: string) => pathname === `/chats/${conversationId}`;

export function IncomingCallCard() {
  const { t } = useTranslation(["app"]);
  const { state, acceptIncoming, rejectIncoming } = useCall();
  const { conversations } = useConversationsContext();
  const { friendships } = useFriendshipsContext();
  const { pathname } = useLocation();
  const navigate = useNavigate();
  if (state.kind !== "incoming" || onCallRoute(pathname, state.conversationId)) return null;
  const conversation = conversations.find((c) => c.id === state.conversationId);
  const caller = callerDisplayName(conversation, friendships, state.fromUserId);
  const group = conversation?.type === "group";
  const title = group ? callTitle(conversation, t("app:chats.new_group")) : caller;
  return (
    <div
      role="dialog"
      aria-modal="false"
      aria-label={t("app:call.incoming_title")}
      data-testid="incoming-call-card"
      className="fixed bottom-5 right-5 z-[60] w-80 animate-slide-in rounded-2xl border border-line bg-surface p-3 shadow-xl"
    >
      <button
        type="button"
        onClick={() => navigate(`/chats/${state.conversationId}`)}
        className="flex w-full items-center gap-3 text-left"
      >
        <span
          className={`flex h-11 w-11 shrink-0 items-center justify-center rounded-full font-semibold ${cardAvatarClass[avatarToneFor(state.fromUserId)]}`}
        >
          {initialOf(title)}
        </span>
        <span className="min-w-0">
          <span className="block text-[10px] font-semibold uppercase tracking-wide text-fg-muted">
            {t("app:call.incoming_title")}
          </span>
          <span className="block truncate font-semibold">{title}</span>
          <span className="flex items-center gap-1 truncate text-xs text-fg-muted">
            <IconLock className="h-3 w-3" />
            {group
              ? t("app:call.incoming_group_from", { name: caller })
              : t("app:call.incoming_from", { name: caller })}
          </span>
        </span>
      </button>
      <div className="mt-3 flex gap-2">
        <button
          type="button"
          onClick={rejectIncoming}
          className="flex flex-1 items-center justify-center gap-1 rounded-full border border-red-600 py-1.5 text-sm text-red-600"
        >
          <IconPhoneOff className="h-4 w-4" />
          {t("app:call.decline")}
        </button>
        <button
          type="button"
          onClick={() => acceptIncoming()}
          className="flex flex-1 items-center justify-center gap-1 rounded-full bg-emerald-600 py-1.5 text-sm text-white"
        >
          <IconPhone className="h-4 w-4" />
          {t("app:call.accept")}
        </button>
      </div>
    </div>
  );
}

export function ActiveCallPip() {
  const { t } = useTranslation(["app"]);
  const { state, remoteParticipants, hangup, isScreenSharing } = useCall();
  const { conversations } = useConversationsContext();
  const { pathname } = useLocation();
  const navigate = useNavigate();
  if (
    (state.kind !== "connected" &&
      state.kind !== "connecting" &&
      state.kind !== "reconnecting" &&
      state.kind !== "outgoing") ||
    onCallRoute(pathname, state.conversationId)
  ) {
    return null;
  }
  const conversation = conversations.find((c) => c.id === state.conversationId);
  const count = 1 + remoteParticipants.length;
  const open = () => navigate(`/chats/${state.conversationId}`);
  return (
    <div
      role="dialog"
      aria-label={t("app:call.active_in_conv", { count })}
      data-testid="active-call-pip"
      onClick={open}
      className="fixed bottom-5 right-5 z-50 flex w-[260px] cursor-pointer items-center gap-2 rounded-2xl border border-line bg-surface p-3 shadow-xl"
    >
      {isScreenSharing ? (
        <IconScreenShare className="h-5 w-5 text-accent" />
      ) : (
        <IconPhone className="h-5 w-5 text-accent" />
      )}
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-semibold">
          {callTitle(conversation, t("app:chats.new_group"))} · {count}
        </p>
        <p className="flex items-center gap-1 text-xs text-fg-muted">
          {state.kind === "connected" || state.kind === "reconnecting" ? (
            <>
              <span className="h-2 w-2 animate-pulse rounded-full bg-red-500" />
              <CallTimer startedAt={state.startedAt} />
            </>
          ) : (
            t("app:call.tap_to_open")
          )}
        </p>
      </div>
      <button
        type="button"
        aria-label={t("app:call.hangup")}
        onClick={(e) => {
          e.stopPropagation();
          hangup();
        }}
        className="flex h-9 w-9 items-center justify-center rounded-full bg-red-600 text-white"
      >
        <IconPhoneOff className="h-4 w-4" />
      </button>
    </div>
  );
}

/** A join that failed says why; dismissing it leaves the error state. */
function CallErrorCard() {
  const { t } = useTranslation(["app"]);
  const { state, hangup } = useCall();
  if (state.kind !== "error") return null;
  return (
    <div
      role="alert"
      className="fixed bottom-5 right-5 z-50 flex w-80 items-center gap-2 rounded-2xl bg-red-600 p-3 text-sm text-white shadow-xl"
    >
      <span className="flex-1">{t("app:call.failed", { message: state.message })}</span>
      <button type="button" onClick={hangup} className="rounded px-2 py-1 hover:bg-white/20">
        {t("app:call.dismiss_error")}
      </button>
    </div>
  );
}

/** Rings back while calling out (in every presence), rings when called unless "dnd". */
function useRinger(): void {
  const { state } = useCall();
  const { profile } = useAuth();
  const quiet = profile?.presenceState === "dnd";
  useEffect(() => {
    if (state.kind === "outgoing") ringer.start("outgoing");
    else if (state.kind === "incoming" && !quiet) ringer.start("incoming");
    else ringer.stop();
  }, [state.kind, quiet]);
  useEffect(() => () => ringer.stop(), []);
}

/** The call pieces the application shell keeps above every page. */
export function CallOverlays() {
  useRinger();
  return (
    <>
      <IncomingCallCard />
      <ActiveCallPip />
      <CallErrorCard />
    </>
  );
}
