import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { createGroup } from "../../lib/conversations/conversations";
import { describeError } from "../../lib/i18n/errors";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { useFriendshipsContext } from "../../providers/FriendshipsProvider";
import { avatarInitial } from "../ui/Avatar";
import { IconCheckCircle, IconUsers } from "../ui/icons";
import { Modal } from "../ui/Modal";
import { Spinner } from "../ui/Spinner";

export const groupNameMaxLength = 64;

/** Names a new group and picks accepted friends for it; what was typed stays for the next opening. */
export function CreateGroupDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation(["app", "common", "errors"]);
  const navigate = useNavigate();
  const { friendships } = useFriendshipsContext();
  const [name, setName] = useState("");
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const friends = friendships.filter((f) => f.status === "accepted").map((f) => f.peer);

  const toggle = (userId: string) =>
    setSelected((prev) => {
      const next = new Set(prev);
      if (next.has(userId)) next.delete(userId);
      else next.add(userId);
      return next;
    });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || name.trim().length === 0) return;
    setBusy(true);
    setError(null);
    try {
      const id = await createGroup({ client: supabaseClient, name, memberUserIds: [...selected] });
      onClose();
      setName("");
      setSelected(new Set());
      navigate(`/chats/${id}`);
    } catch (err) {
      setError(describeError(t, err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={open} title={t("app:group.create_title")} onClose={onClose}>
      <form onSubmit={submit} className="flex flex-col gap-4">
        <label className="flex flex-col gap-1.5 text-sm font-medium text-fg">
          {t("app:group.create_name_label")}
          <input
            autoFocus
            required
            maxLength={groupNameMaxLength}
            value={name}
            onChange={(event) => setName(event.target.value)}
            placeholder={t("app:group.create_name_placeholder")}
            className="rounded-lg border border-line bg-surface-2 px-3 py-2 text-sm font-normal text-fg outline-none focus:border-accent"
          />
        </label>
        <div className="flex flex-col gap-1.5">
          <span className="text-sm font-medium text-fg">
            {t("app:group.create_members_label")} ({selected.size})
          </span>
          {friends.length === 0 ? (
            <p className="flex items-center gap-2 rounded-lg bg-surface-2 p-3 text-sm text-fg-muted">
              <IconUsers className="h-4 w-4" />
              {t("app:group.create_members_empty")}
            </p>
          ) : (
            <ul className="flex max-h-72 flex-col gap-1 overflow-y-auto">
              {friends.map((friend) => {
                const on = selected.has(friend.userId);
                return (
                  <li key={friend.userId}>
                    <button
                      type="button"
                      aria-pressed={on}
                      onClick={() => toggle(friend.userId)}
                      className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left ${on ? "bg-accent/10" : "hover:bg-surface-2"}`}
                    >
                      <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent/20 text-sm font-semibold text-accent">
                        {avatarInitial(friend.displayName || friend.username)}
                      </span>
                      <span className="min-w-0 flex-1">
                        <span className="block truncate text-sm text-fg">{friend.displayName}</span>
                        <span className="block truncate text-xs text-fg-muted">@{friend.username}</span>
                      </span>
                      {on ? <IconCheckCircle className="h-5 w-5 text-accent" /> : null}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
        {error ? (
          <p role="alert" className="rounded-lg bg-rose-500/10 p-3 text-sm text-rose-500">
            {error}
          </p>
        ) : null}
        <button
          type="submit"
          disabled={busy || name.trim().length === 0}
          className="flex items-center justify-center gap-2 rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-accent-fg disabled:opacity-50"
        >
          {busy ? <Spinner className="h-4 w-4" /> : null}
          {busy ? t("app:group.create_cta_loading") : t("app:group.create_cta")}
        </button>
      </form>
    </Modal>
  );
}
