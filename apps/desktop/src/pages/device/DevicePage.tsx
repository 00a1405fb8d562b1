import { useState } from "react";
import { useTranslation } from "react-i18next";
import { LanguageSwitch } from "../../components/LanguageSwitch";
import { Avatar } from "../../components/ui/Avatar";
import { IconMoon, IconSignOut, IconSun } from "../../components/ui/icons";
import type { Locale } from "../../lib/i18n";
import { updateProfile } from "../../lib/profiles";
import { supabaseClient } from "../../lib/supabaseClient";
import { useAuth } from "../../providers/AuthProvider";
import { useTheme } from "../../providers/ThemeProvider";
import { PlaceholderPage } from "../PlaceholderPage";

// Device set-up arrives with the device keys. Until then this page shows who is signed in and
// offers the language, theme and sign-out, which the signed-in frame will hold later.

export function DevicePage() {
  const { t } = useTranslation(["auth", "app"]);
  const { profile, session, signOut, refreshProfile } = useAuth();
  const { theme, toggle } = useTheme();
  const [busy, setBusy] = useState(false);
  // Signed in, the choice also goes to the profile, so the next sign-in starts in it.
  const saveLocale = (locale: Locale) => {
    updateProfile(supabaseClient, { locale })
      .then(() => refreshProfile())
      .catch((err: unknown) => console.error("updateProfile failed", err));
  };
  const name = profile?.displayName ?? profile?.username ?? session?.user.email ?? "";
  return (
    <PlaceholderPage title={t("device.title")}>
      <div className="flex items-center gap-3" data-testid="signed-in-user">
        <Avatar url={profile?.avatarUrl ?? null} displayName={name} />
        <span className="text-sm text-fg">{profile ? `@${profile.username}` : name}</span>
      </div>
      <div className="flex items-center gap-3">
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
          disabled={busy}
          onClick={() => {
            setBusy(true);
            signOut()
              .catch((err: unknown) => console.error("sign-out failed", err))
              .finally(() => setBusy(false));
          }}
          className="flex items-center gap-2 rounded-lg border border-line bg-surface-2 px-3 py-2 text-sm text-fg hover:bg-surface-3"
        >
          <IconSignOut className="h-4 w-4" />
          {t("app:sidebar.sign_out")}
        </button>
      </div>
    </PlaceholderPage>
  );
}
