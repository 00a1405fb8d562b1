import { memo, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import {
  addGroupMember,
  leaveConversation,
  removeGroupMember,
  type ConversationMember,
  type ConversationSummary,
  type MemberRole,
} from "../../lib/conversations/conversations";
import { describeError } from "../../lib/i18n/errors";
import { canManageMembers, canRemoveMember, myGroupRole } from "../../lib/messages/forward";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { useAuth } from "../../providers/AuthProvider";
import { useConversationsContext } from "../../providers/ConversationsProvider";
import { useFriendshipsContext } from "../../providers/FriendshipsProvider";
import { Avatar } from "../ui/Avatar";
import { IconPlus, IconSignOut, IconTrash } from "../ui/icons";
import { Spinner } from "../ui/Spinner";
import { CloseButton } from "../ui/CloseButton";

export interface GroupInfoPanelProps {
  open: boolean;
  onClose: () => void;
  conversation: ConversationSummary;
}

const roleKey = {
  admin: "app:group_info.role_admin",
  mod: "app:group_info.role_mod",
  member: "app:group_info.role_member",
} as const;

const roleColour: Record<MemberRole, string> = {
  admin: "bg-amber-500/20 text-amber-700 dark:text-amber-300",
  mod: "bg-sky-500/20 text-sky-700 dark:text-sky-300",
  member: "bg-surface-2 text-fg-muted",
};

type Busy = { kind: "add" | "remove"; userId: string } | { kind: "leave" } | null;
// Asked inside the panel rather than in a browser prompt, which would stop the page while it waits.
type Confirming = { kind: "remove"; member: ConversationMember } | { kind: "leave" } | null;

/**
 * A group's members and their roles. Admins and moderators add accepted friends and remove those
 * of lower rank; everyone may leave. Changes come back through the conversations provider.
 */
export const GroupInfoPanel = memo(function GroupInfoPanel({
  open,
  onClose,
  conversation,
}: GroupInfoPanelProps) {
  const { t } = useTranslation(["app", "errors"]);
  const { session } = useAuth();
  const userId = session?.user.id ?? "";
  const { refresh } = useConversationsContext();
  const { friendships } = useFriendshipsContext();
  const navigate = useNavigate();
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Confirming>(null);

  const role = myGroupRole(conversation, userId);
  const candidates = useMemo(() => {
    const members = new Set(conversation.members.map((m) => m.userId));
    return friendships
      .filter((f) => f.status === "accepted" && !members.has(f.peer.userId))
      .map((f) => f.peer);
  }, [friendships, conversation.members]);
  if (!open) return null;

  const nameOf = (m: Pick<ConversationMember, "profile">) => m.profile?.displayName || "?";

  const run = async (next: Busy, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(next);
    setError(null);
    try {
      await work();
      await refresh();
    } catch (err) {
      setError(describeError(t, err));
    } finally {
      setBusy(null);
    }
  };

  const remove = (member: ConversationMember) => {
    setConfirming(null);
    void run({ kind: "remove", userId: member.userId }, () =>
      removeGroupMember(supabaseClient, conversation.id, member.userId),
    );
  };

  const leave = () => {
    setConfirming(null);
    if (busy) return;
    setBusy({ kind: "leave" });
    setError(null);
    leaveConversation(supabaseClient, conversation.id).then(
      () => {
        setBusy(null);
        onClose();
        navigate("/chats");
        void refresh();
      },
      (err: unknown) => {
        setBusy(null);
        setError(describeError(t, err));
      },
    );
  };

  return (
    <aside
      aria-label={t("app:group_info.title")}
      data-group-info=""
      className="absolute inset-y-0 right-0 z-40 flex w-80 flex-col border-l border-line bg-surface-3 shadow-2xl"
    >
      <div className="flex items-start gap-2 border-b border-line px-4 py-3">
        <div className="min-w-0 flex-1">
          <p className="text-xs font-semibold uppercase text-fg-muted">{t("app:group_info.title")}</p>
          <h2 className="truncate font-display text-base font-semibold">
            {conversation.name || t("app:group_info.no_name")}
          </h2>
        </div>
        <CloseButton label={t("app:group_info.close")} onClose={onClose} />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
        <h3 className="text-xs font-semibold uppercase text-fg-muted">
          {t("app:group_info.members", { count: conversation.members.length })}
        </h3>
        <ul className="mt-2 flex flex-col gap-1" aria-label={t("app:group_info.title")}>
          {conversation.members.map((member) => (
            <li key={member.userId} data-member={member.userId} className="flex items-center gap-2 py-1">
              <Avatar
                url={member.profile?.avatarUrl ?? null}
                displayName={member.profile?.displayName}
                className="h-8 w-8"
              />
              <span className="min-w-0 flex-1 truncate text-sm">
                {nameOf(member)}
                {member.userId === userId ? (
                  <span className="ml-1 text-fg-muted">{t("app:group_info.you")}</span>
                ) : null}
                {member.profile?.username ? (
                  <span className="ml-1 text-xs text-fg-muted">@{member.profile.username}</span>
                ) : null}
              </span>
              <span className={`rounded px-1.5 py-0.5 text-[11px] font-semibold ${roleColour[member.role]}`}>
                {t(roleKey[member.role])}
              </span>
              {canRemoveMember(role, member, userId) ? (
                <button
                  type="button"
                  aria-label={t("app:group_info.remove", { name: nameOf(member) })}
                  title={t("app:group_info.remove", { name: nameOf(member) })}
                  disabled={busy !== null}
                  onClick={() => setConfirming({ kind: "remove", member })}
                  className="flex h-7 w-7 items-center justify-center rounded-md text-fg-muted hover:bg-surface-2 hover:text-red-500 disabled:opacity-40"
                >
                  {busy?.kind === "remove" && busy.userId === member.userId ? (
                    <Spinner className="h-3.5 w-3.5" />
                  ) : (
                    <IconTrash className="h-3.5 w-3.5" />
                  )}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
        {canManageMembers(role) ? (
          <section className="mt-4">
            <h3 className="text-xs font-semibold uppercase text-fg-muted">{t("app:group_info.add_title")}</h3>
            {candidates.length === 0 ? (
              <p className="mt-2 text-sm text-fg-muted">{t("app:group_info.add_empty")}</p>
            ) : (
              <>
                <p className="mt-1 text-xs text-fg-muted">{t("app:group_info.add_help")}</p>
                <div className="mt-2 flex flex-col gap-1">
                  {candidates.map((peer) => (
                    <button
                      key={peer.userId}
                      type="button"
                      aria-label={t("app:group_info.add", { name: peer.displayName || "?" })}
                      disabled={busy?.kind === "add" && busy.userId === peer.userId}
                      onClick={() =>
                        void run({ kind: "add", userId: peer.userId }, () =>
                          addGroupMember(supabaseClient, conversation.id, peer.userId),
                        )
                      }
                      className="flex items-center gap-2 rounded-lg px-2 py-1.5 text-left hover:bg-surface-2 disabled:opacity-60"
                    >
                      <Avatar url={peer.avatarUrl} displayName={peer.displayName} className="h-7 w-7" />
                      <span className="min-w-0 flex-1 truncate text-sm">
                        {peer.displayName || "?"}
                        {peer.username ? (
                          <span className="ml-1 text-xs text-fg-muted">@{peer.username}</span>
                        ) : null}
                      </span>
                      {busy?.kind === "add" && busy.userId === peer.userId ? (
                        <Spinner className="h-4 w-4" />
                      ) : (
                        <IconPlus className="h-4 w-4 text-fg-muted" />
                      )}
                    </button>
                  ))}
                </div>
              </>
            )}
          </section>
        ) : null}
        {error ? (
          <p
            role="alert"
            className="mt-3 rounded-lg bg-red-500/10 px-3 py-2 text-sm text-red-600 dark:text-red-400"
          >
            {error}
          </p>
        ) : null}
      </div>
      {confirming ? (
        <div
          role="alertdialog"
          className="border-t border-line px-4 py-3"
          aria-label={t("app:group_info.title")}
        >
          <p className="text-sm">
            {confirming.kind === "leave"
              ? t("app:group_info.leave_confirm")
              : t("app:group_info.remove_confirm", { name: nameOf(confirming.member) })}
          </p>
          <div className="mt-2 flex justify-end gap-2">
            <button
              type="button"
              onClick={() => setConfirming(null)}
              className="rounded-lg px-3 py-1.5 text-sm text-fg-muted hover:bg-surface-2 hover:text-fg"
            >
              {t("app:forward.cancel")}
            </button>
            <button
              type="button"
              onClick={() => (confirming.kind === "leave" ? leave() : remove(confirming.member))}
              className="rounded-lg bg-red-600 px-3 py-1.5 text-sm font-semibold text-white hover:bg-red-700"
            >
              {confirming.kind === "leave"
                ? t("app:group_info.leave")
                : t("app:group_info.remove", { name: nameOf(confirming.member) })}
            </button>
          </div>
        </div>
      ) : null}
      <div className="border-t border-line px-4 py-3">
        <button
          type="button"
          disabled={busy?.kind === "leave"}
          onClick={() => setConfirming({ kind: "leave" })}
          className="flex w-full items-center justify-center gap-2 rounded-lg border border-red-500/40 px-3 py-2 text-sm font-semibold text-red-600 hover:bg-red-500/10 disabled:opacity-50 dark:text-red-400"
        >
          {busy?.kind === "leave" ? <Spinner className="h-4 w-4" /> : <IconSignOut className="h-4 w-4" />}
          {t("app:group_info.leave")}
        </button>
      </div>
    </aside>
  );
});
