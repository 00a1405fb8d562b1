import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Avatar } from "../../components/ui/Avatar";
import { AvatarError, removeAvatarObject, uploadAvatar } from "../../lib/account/avatar";
import { describeError } from "../../lib/i18n/errors";
import type { ProfilePatch } from "../../lib/account/profiles";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { useAuth } from "../../providers/AuthProvider";

const buttonClass =
  "rounded-lg border border-line bg-surface-3 px-3 py-1.5 text-sm font-medium text-fg hover:bg-surface disabled:cursor-not-allowed disabled:opacity-50";

/** The own avatar with upload, change and remove. */
export function AvatarSettingsRow({
  busy,
  patch,
}: {
  busy: boolean;
  patch: (p: ProfilePatch) => Promise<boolean>;
}) {
  const { t } = useTranslation(["app", "errors"]);
  const { profile } = useAuth();
  const input = useRef<HTMLInputElement>(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const current = profile?.avatarUrl ?? null;

  const failureText = (
    err: unknown,
    fallback: "settings.avatar_error_upload" | "settings.avatar_error_remove",
  ) => {
    if (err instanceof AvatarError) {
      return err.kind === "not_image"
        ? t("settings.avatar_error_not_image")
        : t("settings.avatar_error_unreadable");
    }
    return err instanceof Error && err.message ? describeError(t, err) : t(fallback);
  };

  const upload = async (file: File) => {
    if (!profile) return;
    setError(null);
    setWorking(true);
    try {
      const url = await uploadAvatar(supabaseClient, profile.userId, file);
      const earlier = current;
      if ((await patch({ avatarUrl: url })) && earlier) {
        await removeAvatarObject(supabaseClient, earlier).catch(() => undefined);
      }
    } catch (err) {
      setError(failureText(err, "settings.avatar_error_upload"));
    } finally {
      setWorking(false);
      if (input.current) input.current.value = "";
    }
  };

  const remove = async () => {
    if (!profile || !current) return;
    setError(null);
    setWorking(true);
    try {
      if (await patch({ avatarUrl: null })) {
        await removeAvatarObject(supabaseClient, current).catch(() => undefined);
      }
    } catch (err) {
      setError(failureText(err, "settings.avatar_error_remove"));
    } finally {
      setWorking(false);
    }
  };

  const disabled = busy || working || !profile;
  return (
    <div className="flex items-center gap-4">
      <Avatar
        url={current}
        displayName={profile?.displayName || profile?.username}
        className="h-16 w-16 text-xl"
      />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-semibold text-fg">{t("settings.avatar")}</p>
        <p className="text-xs text-fg-muted">{t("settings.avatar_hint")}</p>
        {error ? (
          <p role="alert" className="mt-1 text-xs text-rose-500">
            {error}
          </p>
        ) : null}
      </div>
      <input
        ref={input}
        type="file"
        accept="image/*"
        className="hidden"
        data-testid="avatar-file"
        onChange={(event) => {
          const file = event.target.files?.[0];
          if (file) void upload(file);
        }}
      />
      <button
        type="button"
        disabled={disabled}
        onClick={() => input.current?.click()}
        className={buttonClass}
      >
        {working
          ? t("settings.avatar_uploading")
          : current
            ? t("settings.avatar_change")
            : t("settings.avatar_upload")}
      </button>
      {current ? (
        <button type="button" disabled={disabled} onClick={() => void remove()} className={buttonClass}>
          {t("settings.avatar_remove")}
        </button>
      ) : null}
    </div>
  );
}
