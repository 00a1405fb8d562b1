import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { SettingsSwitch } from "../../components/settings/SettingsSection";
import { Avatar } from "../../components/ui/Avatar";
import { IconAlert, IconCopy, IconPlus, IconTrash } from "../../components/ui/icons";
import { Spinner } from "../../components/ui/Spinner";
import {
  createInvite,
  deleteInvite,
  emptyAdminSnapshot,
  inviteStatus,
  invitesEnabled,
  invitesEnabledKey,
  inviteUsesText,
  loadAdminSnapshot,
  logAdminAction,
  setInviteDisabled,
  setSetting,
  setUserFlag,
  type AdminSnapshot,
  type AdminUser,
  type UserFlag,
} from "../../lib/account/admin";
import { describeError } from "../../lib/i18n/errors";
import { supabaseClient } from "../../lib/backend/supabaseClient";

export const copiedMarkMs = 1_400;

function Card({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="rounded-2xl border border-line bg-surface-2 p-5">
      <div className="mb-4 flex items-center justify-between gap-3">
        <h2 className="text-xs font-semibold uppercase tracking-wide text-fg-muted">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

function Switch({
  checked,
  label,
  hint,
  onChange,
}: {
  checked: boolean;
  label: string;
  hint: string;
  onChange: (v: boolean) => void;
}) {
  return (
    <label className="flex cursor-pointer items-start justify-between gap-4">
      <span>
        <span className="block text-sm font-medium text-fg">{label}</span>
        <span className="block text-xs text-fg-muted">{hint}</span>
      </span>
      <SettingsSwitch checked={checked} onChange={onChange} label={label} />
    </label>
  );
}

const flagPills = [
  { flag: "is_admin", labelKey: "app:admin.users_flag_admin", field: "isAdmin", danger: false },
  {
    flag: "blocked_from_inviting",
    labelKey: "app:admin.users_flag_blocked_inviting",
    field: "blockedFromInviting",
    danger: false,
  },
  { flag: "banned", labelKey: "app:admin.users_flag_banned", field: "banned", danger: true },
] as const satisfies readonly { flag: UserFlag; labelKey: string; field: keyof AdminUser; danger: boolean }[];

/** Sign-up switch, invite codes, user flags, the conversation overview and the audit log. */
export function AdminPage() {
  const { t, i18n } = useTranslation(["app", "common", "errors"]);
  const [snapshot, setSnapshot] = useState<AdminSnapshot>(emptyAdminSnapshot);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [creating, setCreating] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const copiedTimer = useRef<number | undefined>(undefined);
  const alive = useRef(true);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const next = await loadAdminSnapshot(supabaseClient);
      if (!alive.current) return;
      setSnapshot(next);
      setError(null);
    } catch (err) {
      if (alive.current) setError(describeError(t, err));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
      window.clearTimeout(copiedTimer.current);
    };
  }, [reload]);

  const change = async (work: () => Promise<unknown>, failure: string) => {
    try {
      await work();
      await reload();
    } catch (err) {
      console.error(failure, err);
    }
  };

  const date = (iso: string) => new Date(iso).toLocaleDateString(i18n.language);
  const dateTime = (iso: string) => new Date(iso).toLocaleString(i18n.language);

  const toggleSignups = async (value: boolean) => {
    if (saving) return;
    setSaving(true);
    await change(() => setSetting(supabaseClient, invitesEnabledKey, value), "set setting failed");
    setSaving(false);
  };

  const newInvite = async () => {
    if (creating) return;
    setCreating(true);
    await change(() => createInvite(supabaseClient), "create invite failed");
    setCreating(false);
  };

  const copy = (code: string) => {
    navigator.clipboard.writeText(code).then(
      () => {
        setCopied(code);
        window.clearTimeout(copiedTimer.current);
        copiedTimer.current = window.setTimeout(
          () => setCopied((c) => (c === code ? null : c)),
          copiedMarkMs,
        );
      },
      () => undefined,
    );
  };

  const toggleFlag = (user: AdminUser, flag: UserFlag, value: boolean) =>
    change(async () => {
      await setUserFlag(supabaseClient, user.userId, flag, value);
      // Its failure never undoes the flag; it is awaited only so the reload shows the entry.
      await logAdminAction(
        supabaseClient,
        "user.set_flag",
        { type: "user", id: user.userId },
        { flag, value },
      ).catch(() => undefined);
    }, "set user flag failed");

  const { settings, invites, users, conversations, audit } = snapshot;
  const actorName = (id: string | null) => {
    if (!id) return "—";
    const user = users.find((u) => u.userId === id);
    return user?.displayName || user?.username || id.slice(0, 8);
  };

  const statusTone = {
    active: "text-emerald-500",
    disabled: "text-rose-500",
    expired: "text-amber-500",
  } as const;

  return (
    <div className="min-h-full bg-surface-3">
      <div className="mx-auto flex max-w-[896px] flex-col gap-6 px-6 py-8">
        <h1 className="font-display text-2xl font-semibold text-fg">{t("app:admin.title")}</h1>
        {error ? (
          <p
            role="alert"
            className="flex items-center gap-2 rounded-xl border border-rose-500/30 bg-rose-500/10 p-3 text-sm text-rose-500"
          >
            <IconAlert className="h-4 w-4 shrink-0" />
            {error}
          </p>
        ) : null}
        {loading ? (
          <div className="flex justify-center p-10 text-accent">
            <Spinner className="h-8 w-8" />
          </div>
        ) : (
          <>
            <Card title={t("app:admin.settings_title")}>
              <Switch
                checked={invitesEnabled(settings)}
                label={t("app:admin.invites_enabled")}
                hint={t("app:admin.invites_enabled_hint")}
                onChange={(v) => void toggleSignups(v)}
              />
            </Card>

            <Card
              title={t("app:admin.invites_title")}
              action={
                <button
                  type="button"
                  onClick={() => void newInvite()}
                  disabled={creating}
                  className="flex items-center gap-1.5 rounded-lg bg-accent px-3 py-1.5 text-sm font-medium text-accent-fg disabled:opacity-50"
                >
                  {creating ? <Spinner className="h-4 w-4" /> : <IconPlus className="h-4 w-4" />}
                  {t("app:admin.invites_create")}
                </button>
              }
            >
              {invites.length === 0 ? (
                <p className="text-sm text-fg-muted">{t("app:admin.invites_empty")}</p>
              ) : (
                <table className="w-full text-left text-sm" data-testid="invites-table">
                  <thead className="text-xs text-fg-muted">
                    <tr>
                      <th className="pb-2 font-medium">{t("app:admin.invite_col_code")}</th>
                      <th className="pb-2 font-medium">{t("app:admin.invite_col_uses")}</th>
                      <th className="pb-2 font-medium">{t("app:admin.invite_col_expires")}</th>
                      <th className="pb-2 font-medium">{t("app:admin.invite_col_status")}</th>
                      <th className="pb-2" />
                    </tr>
                  </thead>
                  <tbody>
                    {invites.map((invite) => {
                      const status = inviteStatus(invite);
                      return (
                        <tr key={invite.code} className="border-t border-line" data-testid="invite-row">
                          <td className="py-2 font-mono">{invite.code}</td>
                          <td className="py-2">{inviteUsesText(invite)}</td>
                          <td className="py-2">
                            {invite.expiresAt ? date(invite.expiresAt) : t("app:admin.invite_expires_never")}
                          </td>
                          <td className={`py-2 font-medium ${statusTone[status]}`}>
                            {t(`app:admin.invite_status_${status}`)}
                          </td>
                          <td className="py-2">
                            <div className="flex items-center justify-end gap-1">
                              <button
                                type="button"
                                aria-label={t(
                                  copied === invite.code
                                    ? "app:admin.invites_copied"
                                    : "app:admin.invites_copy",
                                )}
                                title={t(
                                  copied === invite.code
                                    ? "app:admin.invites_copied"
                                    : "app:admin.invites_copy",
                                )}
                                onClick={() => copy(invite.code)}
                                className="flex h-7 w-7 items-center justify-center rounded-md text-fg-muted hover:bg-surface-3 hover:text-fg"
                              >
                                <IconCopy className="h-4 w-4" />
                              </button>
                              <button
                                type="button"
                                onClick={() =>
                                  void change(
                                    () => setInviteDisabled(supabaseClient, invite.code, !invite.disabled),
                                    "set invite disabled failed",
                                  )
                                }
                                className="rounded-md px-2 py-1 text-xs font-medium text-fg hover:bg-surface-3"
                              >
                                {t(
                                  invite.disabled ? "app:admin.invites_enable" : "app:admin.invites_disable",
                                )}
                              </button>
                              <button
                                type="button"
                                aria-label={t("app:admin.invites_delete")}
                                title={t("app:admin.invites_delete")}
                                onClick={() => {
                                  if (
                                    !window.confirm(
                                      t("app:admin.invites_delete_confirm", { code: invite.code }),
                                    )
                                  )
                                    return;
                                  void change(
                                    () => deleteInvite(supabaseClient, invite.code),
                                    "delete invite failed",
                                  );
                                }}
                                className="flex h-7 w-7 items-center justify-center rounded-md text-rose-500 hover:bg-rose-500/10"
                              >
                                <IconTrash className="h-4 w-4" />
                              </button>
                            </div>
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              )}
            </Card>

            <Card title={t("app:admin.users_title")}>
              {users.length === 0 ? (
                <p className="text-sm text-fg-muted">{t("app:admin.users_empty")}</p>
              ) : (
                <ul className="flex flex-col gap-2">
                  {users.map((user) => (
                    <li
                      key={user.userId}
                      className="flex flex-wrap items-center gap-3"
                      data-testid="admin-user"
                    >
                      <Avatar
                        url={null}
                        displayName={user.displayName || user.username}
                        className="h-9 w-9"
                      />
                      <div className="min-w-0 flex-1">
                        {user.displayName ? (
                          <p className="truncate text-sm font-semibold text-fg">{user.displayName}</p>
                        ) : null}
                        <p className="truncate text-xs text-fg-muted">@{user.username}</p>
                      </div>
                      <div className="flex flex-wrap gap-1.5">
                        {flagPills.map((pill) => {
                          const on = user[pill.field] === true;
                          const tone = pill.danger
                            ? on
                              ? "border-rose-500 bg-rose-500/15 text-rose-500"
                              : "border-line text-fg-muted"
                            : on
                              ? "border-accent bg-accent/15 text-accent"
                              : "border-line text-fg-muted";
                          return (
                            <button
                              key={pill.flag}
                              type="button"
                              aria-pressed={on}
                              onClick={() => void toggleFlag(user, pill.flag, !on)}
                              className={`rounded-full border px-2.5 py-0.5 text-xs font-medium ${tone}`}
                            >
                              {t(pill.labelKey)}
                            </button>
                          );
                        })}
                      </div>
                    </li>
                  ))}
                </ul>
              )}
            </Card>

            <Card
              title={
                conversations.length === 0
                  ? t("app:admin.conversations_title")
                  : t("app:admin.conversations_title_count", { count: conversations.length })
              }
            >
              {conversations.length === 0 ? (
                <p className="text-sm text-fg-muted">{t("app:admin.conversations_empty")}</p>
              ) : (
                <table className="w-full text-left text-sm">
                  <thead className="text-xs text-fg-muted">
                    <tr>
                      <th className="pb-2 font-medium">{t("app:admin.conversations_col_name")}</th>
                      <th className="pb-2 font-medium">{t("app:admin.conversations_col_type")}</th>
                      <th className="pb-2 font-medium">{t("app:admin.conversations_col_members")}</th>
                      <th className="pb-2 font-medium">{t("app:admin.conversations_col_last")}</th>
                      <th className="pb-2 font-medium">{t("app:admin.conversations_col_created")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {conversations.map((c) => (
                      <tr key={c.id} className="border-t border-line">
                        <td className="py-2 font-mono">{c.name || c.id.slice(0, 12)}</td>
                        <td className="py-2">{c.type}</td>
                        <td className="py-2">{c.memberCount}</td>
                        <td className="py-2">{c.lastMessageAt ? dateTime(c.lastMessageAt) : "—"}</td>
                        <td className="py-2">{date(c.createdAt)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
            </Card>

            <Card
              title={
                audit.length === 0
                  ? t("app:admin.audit_title")
                  : t("app:admin.audit_title_count", { count: audit.length })
              }
            >
              {audit.length === 0 ? (
                <p className="text-sm text-fg-muted">{t("app:admin.audit_empty")}</p>
              ) : (
                <ul className="flex flex-col gap-2 text-sm" data-testid="audit-log">
                  {audit.map((entry) => (
                    <li key={entry.id} className="flex flex-col">
                      <div className="flex flex-wrap items-baseline gap-2">
                        <span className="w-32 shrink-0 font-mono text-xs text-fg-muted">
                          {dateTime(entry.createdAt)}
                        </span>
                        <span className="text-fg">{actorName(entry.actorId)}</span>
                        <span className="text-accent">{entry.action}</span>
                        {entry.targetId ? (
                          <span className="text-fg-muted">
                            {t("app:admin.audit_on")} {entry.targetType}:{entry.targetId.slice(0, 8)}
                          </span>
                        ) : null}
                      </div>
                      {Object.keys(entry.metadata).length > 0 ? (
                        <code className="ml-[8.5rem] text-xs text-fg-muted">
                          {JSON.stringify(entry.metadata)}
                        </code>
                      ) : null}
                    </li>
                  ))}
                </ul>
              )}
            </Card>
          </>
        )}
      </div>
    </div>
  );
}
