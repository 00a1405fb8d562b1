import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { SoundFileButtons, useSoundFile } from "../../components/settings/SoundFilePicker";
import {
  clearCustomNotificationSound,
  getCustomNotificationSoundMeta,
  onNotificationSoundChange,
  playNotificationChime,
  setCustomNotificationSound,
  type NotificationSoundMeta,
} from "../../lib/system/notificationSound";

const buttonClass =
  "flex items-center gap-2 rounded-lg border border-line bg-surface-3 px-3 py-1.5 text-sm font-medium text-fg hover:bg-surface disabled:cursor-not-allowed disabled:opacity-50";

/** The file size in MiB with two decimals, as the status line shows it. */
export function soundSizeMb(size: number): string {
  return (size / 1_048_576).toFixed(2);
}

/** The chime for new messages: the own sound or the two-tone default, with a preview. */
export function NotificationSoundSection({ disabled = false }: { disabled?: boolean }) {
  const { t } = useTranslation("app");
  const [meta, setMeta] = useState<NotificationSoundMeta | null>(null);

  useEffect(() => {
    let alive = true;
    const load = () =>
      getCustomNotificationSoundMeta().then(
        (found) => {
          if (alive) setMeta(found);
        },
        (err: unknown) => console.error("getCustomNotificationSoundMeta failed", err),
      );
    void load();
    const stop = onNotificationSoundChange(() => void load());
    return () => {
      alive = false;
      stop();
    };
  }, []);

  const file = useSoundFile({
    save: setCustomNotificationSound,
    clear: clearCustomNotificationSound,
    saveErrorText: (reason) =>
      reason === "sound_too_large"
        ? t("settings.notif_sound_error_too_large", { max: 1 })
        : reason === "sound_not_audio"
          ? t("settings.notif_sound_error_not_audio")
          : reason === "empty_file"
            ? t("settings.notif_sound_error_empty")
            : t("settings.notif_sound_error_generic"),
    clearFailed: (err) => console.error("clearCustomNotificationSound failed", err),
  });

  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm font-semibold text-fg">{t("settings.notif_sound_title")}</p>
      <p className="text-xs text-fg-muted" data-testid="notif-sound-status">
        {meta
          ? t("settings.notif_sound_custom_active", { name: meta.filename, size: soundSizeMb(meta.size) })
          : t("settings.notif_sound_default_active")}
      </p>
      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          disabled={disabled || file.busy}
          onClick={() => playNotificationChime()}
          className={buttonClass}
        >
          {t("settings.notif_sound_preview")}
        </button>
        <SoundFileButtons
          state={file}
          hasFile={meta !== null}
          disabled={disabled}
          uploadText={t("settings.notif_sound_upload")}
          replaceText={t("settings.notif_sound_replace")}
          resetText={t("settings.notif_sound_reset")}
          testId="notif-sound-file"
          uploadClass={`${buttonClass} border-accent bg-accent text-accent-fg hover:bg-accent/90`}
          resetClass={buttonClass}
        />
      </div>
      <p className="text-xs text-fg-muted">{t("settings.notif_sound_hint")}</p>
      {file.error ? (
        <p role="alert" className="text-xs text-rose-500">
          {file.error}
        </p>
      ) : null}
    </div>
  );
}
