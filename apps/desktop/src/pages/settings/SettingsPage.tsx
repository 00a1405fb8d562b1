import { useTranslation } from "react-i18next";
import { DeviceBackupSection } from "../../components/backup/DeviceBackupSection";
import {
  SettingsField,
  SettingsRow,
  SettingsSection,
  SettingsToggle,
} from "../../components/settings/SettingsSection";
import { IconLock } from "../../components/ui/icons";
import { changeLanguage, currentLanguage, supportedLocales, type Locale } from "../../lib/i18n";
import { useAuth } from "../../providers/AuthProvider";
import { AutostartSection } from "./AutostartSection";
import { AvatarSettingsRow } from "./AvatarSettingsRow";
import { CallSettingsSections } from "../../components/settings/call/CallSettingsSections";
import { NotificationSoundSection } from "./NotificationSoundSection";
import { useProfilePatch } from "./useProfilePatch";

const languageNames = { en: "settings.language_en", de: "settings.language_de" } as const;

function LanguageButtons({ busy, onPick }: { busy: boolean; onPick: (locale: Locale) => void }) {
  const { t, i18n } = useTranslation("app");
  const active = currentLanguage(i18n);
  return (
    <div
      role="group"
      aria-label={t("settings.language")}
      className="inline-flex rounded-full border border-line bg-surface-3 p-0.5"
    >
      {supportedLocales.map((locale) => (
        <button
          key={locale}
          type="button"
          disabled={busy}
          aria-pressed={locale === active}
          onClick={() => onPick(locale)}
          className={`rounded-full px-3 py-1 text-xs font-semibold disabled:opacity-50 ${
            locale === active ? "bg-accent text-accent-fg" : "text-fg-muted hover:text-fg"
          }`}
        >
          {t(languageNames[locale])}
        </button>
      ))}
    </div>
  );
}

/** The settings of this account and this installation. */
export function SettingsPage() {
  const { t } = useTranslation(["app", "auth"]);
  const { profile, device, signOut } = useAuth();
  const { busy, patch } = useProfilePatch();

  const pickLanguage = async (locale: Locale) => {
    await changeLanguage(locale);
    await patch({ locale });
  };

  return (
    <div className="min-h-full bg-surface-3">
      <div className="mx-auto flex max-w-3xl flex-col gap-6 px-6 py-8">
        <h1 className="font-display text-2xl font-semibold text-fg">{t("settings.title")}</h1>

        <SettingsSection title={t("settings.section_account")}>
          <AvatarSettingsRow busy={busy} patch={patch} />
          <SettingsRow label={t("auth:signed_in.username")} value={profile?.username || "—"} />
          <SettingsRow label={t("auth:signed_in.display_name")} value={profile?.displayName || "—"} />
          <SettingsRow label={t("auth:signed_in.user_id")} value={profile?.userId ?? "—"} mono />
        </SettingsSection>

        <SettingsSection title={t("settings.section_startup")}>
          <AutostartSection />
        </SettingsSection>

        <SettingsSection title={t("settings.section_appearance")}>
          <SettingsField label={t("settings.language")}>
            <LanguageButtons busy={busy} onPick={(locale) => void pickLanguage(locale)} />
          </SettingsField>
        </SettingsSection>

        <SettingsSection title={t("settings.section_privacy")}>
          <SettingsToggle
            label={t("settings.show_read_receipts")}
            hint={t("settings.show_read_receipts_hint")}
            checked={profile?.showReadReceipts ?? true}
            disabled={busy || !profile}
            onChange={(value) => void patch({ showReadReceipts: value })}
          />
          <SettingsToggle
            label={t("settings.allow_dms_strangers")}
            hint={t("settings.allow_dms_strangers_hint")}
            checked={profile?.allowDmsFromStrangers ?? true}
            disabled={busy || !profile}
            onChange={(value) => void patch({ allowDmsFromStrangers: value })}
          />
        </SettingsSection>

        <SettingsSection title={t("settings.section_notifications")}>
          <NotificationSoundSection disabled={busy} />
        </SettingsSection>

        <CallSettingsSections disabled={busy} />

        <SettingsSection title={t("settings.section_devices")}>
          {device ? (
            <div className="rounded-xl border border-emerald-500/40 bg-emerald-500/5 p-4">
              <p className="mb-3 flex items-center gap-2 text-sm font-semibold text-fg">
                <IconLock className="h-4 w-4 text-emerald-500" />
                {t("settings.this_device")}
              </p>
              <div className="flex flex-col gap-2">
                <SettingsRow label={t("auth:signed_in.device_name")} value={device.name} />
                <SettingsRow label={t("auth:signed_in.device_platform")} value={device.platform} />
                <SettingsRow label={t("auth:signed_in.device_id")} value={device.id} mono />
              </div>
            </div>
          ) : null}
          <DeviceBackupSection />
        </SettingsSection>

        <SettingsSection title={t("settings.danger_zone")}>
          <div>
            <button
              type="button"
              onClick={() => void signOut().catch((err: unknown) => console.error("sign-out failed", err))}
              className="rounded-lg border border-rose-500/40 bg-rose-500/10 px-4 py-2 text-sm font-semibold text-rose-600 hover:bg-rose-500/20 dark:text-rose-300"
            >
              {t("settings.sign_out")}
            </button>
          </div>
        </SettingsSection>
      </div>
    </div>
  );
}
