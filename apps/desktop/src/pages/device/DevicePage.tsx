import { useEffect, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { requestBackupPrompt } from "../../components/backup/backupPromptFlags";
import { DeviceRestore } from "../../components/backup/DeviceRestore";
import { LanguageSwitch } from "../../components/LanguageSwitch";
import { Avatar } from "../../components/ui/Avatar";
import { IconLock, IconMoon, IconSignOut, IconSun } from "../../components/ui/icons";
import { fieldClass, FormAlert, labelClass, SubmitButton } from "../../components/ui/Form";
import { Logo } from "../../components/ui/Logo";
import {
  defaultDeviceName,
  deviceNameLimit,
  detectPlatform,
  registerCurrentDevice,
  type Device,
} from "../../lib/devices/devices";
import { describeError } from "../../lib/i18n/errors";
import type { Locale } from "../../lib/i18n";
import { updateProfile } from "../../lib/account/profiles";
import { isDesktopShell } from "../../lib/shell";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { useAuth } from "../../providers/AuthProvider";
import { useTheme } from "../../providers/ThemeProvider";

type Mode = "register" | "restore";

function RegisterPanel({ userId, onDone }: { userId: string; onDone: (device: Device) => void }) {
  const { t } = useTranslation(["auth", "errors"]);
  const { profile } = useAuth();
  const [name, setName] = useState(() => defaultDeviceName(profile));
  const [edited, setEdited] = useState(false);
  // The proposal follows the profile until the user types.
  useEffect(() => {
    if (!edited) setName(defaultDeviceName(profile));
  }, [profile, edited]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const trimmed = name.trim();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (trimmed.length === 0 || busy) return;
    setBusy(true);
    setError(null);
    try {
      onDone(await registerCurrentDevice({ userId, name: trimmed }));
    } catch (err) {
      setError(describeError(t, err));
      setBusy(false);
    }
  };

  return (
    <form noValidate onSubmit={(event) => void submit(event)} className="space-y-4">
      <div>
        <h1 className="font-display text-2xl font-semibold text-fg">{t("device.title")}</h1>
        <p className="mt-1 text-sm text-fg-muted">{t("device.subtitle")}</p>
      </div>
      <div>
        <label htmlFor="device-name" className={labelClass}>
          {t("device.name_label")}
        </label>
        <input
          id="device-name"
          autoFocus
          required
          maxLength={deviceNameLimit}
          value={name}
          placeholder={t("device.name_placeholder")}
          onChange={(event) => {
            setEdited(true);
            setName(event.target.value);
          }}
          className={fieldClass}
        />
        <p className="mt-1.5 text-xs text-fg-muted">{t("device.name_hint")}</p>
      </div>
      <p className="flex gap-2 rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-xs text-amber-700 dark:text-amber-300">
        <IconLock className="mt-0.5 h-3.5 w-3.5 shrink-0" />
        {isDesktopShell() ? t("device.security_note_vault") : t("device.security_note_browser")}
      </p>
      <p className="text-xs text-fg-muted">{t("device.approval_hint")}</p>
      <SubmitButton
        busy={busy}
        disabled={busy || trimmed.length === 0}
        label={t("device.cta")}
        busyLabel={t("device.cta_loading")}
      />
      <FormAlert>{error}</FormAlert>
      <p className="text-xs text-fg-muted">
        {t("device.device_platform")}: <span className="font-mono">{detectPlatform()}</span>
      </p>
    </form>
  );
}

/** Device set-up: register this installation as a new device, or restore one from a backup. */
export function DevicePage() {
  const { t } = useTranslation(["auth", "app", "common"]);
  const { profile, session, signOut, refreshProfile, setDevice } = useAuth();
  const { theme, toggle } = useTheme();
  const navigate = useNavigate();
  const [mode, setMode] = useState<Mode>("register");
  const [signingOut, setSigningOut] = useState(false);
  if (!session) return null;
  const userId = session.user.id;
  const name = profile?.displayName ?? profile?.username ?? session.user.email ?? "";

  // Signed in, the language choice also goes to the profile, so the next sign-in starts in it.
  const saveLocale = (locale: Locale) => {
    updateProfile(supabaseClient, { locale })
      .then(() => refreshProfile())
      .catch((err: unknown) => console.error("updateProfile failed", err));
  };

  const finish = (device: Device, registered: boolean) => {
    setDevice(device);
    if (registered) requestBackupPrompt();
    navigate("/chats", { replace: true });
  };

  const tabs: Mode[] = ["register", "restore"];
  return (
    <div className="flex min-h-screen flex-col bg-surface">
      <header className="flex items-center justify-between gap-3 border-b border-line px-6 py-3">
        <span className="flex items-center gap-2">
          <Logo className="h-7 w-7" />
          <span className="font-display font-semibold text-fg">{t("common:app_name")}</span>
        </span>
        <div className="flex items-center gap-3">
          <div className="flex items-center gap-2" data-testid="signed-in-user">
            <Avatar url={profile?.avatarUrl ?? null} displayName={name} className="h-7 w-7 text-xs" />
            <span className="text-sm text-fg">{profile ? `@${profile.username}` : name}</span>
          </div>
          <LanguageSwitch onSwitched={saveLocale} />
          <button
            type="button"
            onClick={toggle}
            aria-label={theme === "dark" ? t("app:theme.light") : t("app:theme.dark")}
            className="rounded-lg border border-line bg-surface-2 p-2 text-fg-muted hover:text-fg"
          >
            {theme === "dark" ? <IconSun className="h-4 w-4" /> : <IconMoon className="h-4 w-4" />}
          </button>
          <button
            type="button"
            disabled={signingOut}
            onClick={() => {
              setSigningOut(true);
              signOut()
                .catch((err: unknown) => console.error("sign-out failed", err))
                .finally(() => setSigningOut(false));
            }}
            className="flex items-center gap-2 rounded-lg border border-line bg-surface-2 px-3 py-2 text-sm text-fg hover:bg-surface-3"
          >
            <IconSignOut className="h-4 w-4" />
            {t("app:sidebar.sign_out")}
          </button>
        </div>
      </header>
      <main className="flex flex-1 items-start justify-center px-6 py-10">
        <div className="w-full max-w-md">
          <div
            role="tablist"
            aria-label={t("app:backup.mode_label")}
            className="mb-6 grid grid-cols-2 rounded-lg border border-line bg-surface-2 p-1"
          >
            {tabs.map((tab) => (
              <button
                key={tab}
                type="button"
                role="tab"
                aria-selected={mode === tab}
                onClick={() => setMode(tab)}
                className={`rounded-md py-1.5 text-sm font-medium ${mode === tab ? "bg-surface-3 text-fg shadow-sm" : "text-fg-muted"}`}
              >
                {tab === "register" ? t("app:backup.mode_register") : t("app:backup.mode_restore")}
              </button>
            ))}
          </div>
          {mode === "register" ? (
            <RegisterPanel userId={userId} onDone={(device) => finish(device, true)} />
          ) : (
            <DeviceRestore userId={userId} onRestored={(device) => finish(device, false)} />
          )}
        </div>
      </main>
    </div>
  );
}
