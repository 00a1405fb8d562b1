import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../../components/ui/Spinner";
import { IconTrash } from "../../components/ui/icons";
import {
  clearCustomNotificationSound,
  getCustomNotificationSoundMeta,
  onNotificationSoundChange,
  playNotificationChime,
  setCustomNotificationSound,
  type NotificationSoundMeta,
} from "../../lib/notificationSound";

const buttonClass =
  "flex items-center gap-2 rounded-lg border border-line bg-surface-3 px-3 py-1.5 text-sm font-medium text-fg hover:bg-surface disabled:cursor-not-allowed disabled:opacity-50";

/** The file size in MiB with two decimals, as the status line shows it. */
export function soundSizeMb(size: number): string {
  return (size / 1_048_576).toFixed(2);
}

/** The chime for new messages: the own sound or the two-tone default, with a preview. */
export function NotificationSoundSection({ disabled = false }: { disabled?: boolean }) {
  const { t } = useTranslation("app");
  const input = useRef<HTMLInputElement>(null);
  const [meta, setMeta] = useState<NotificationSoundMeta | null>(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);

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

  const upload = async (file: File) => {
    setError(null);
    setWorking(true);
    try {
      await setCustomNotificationSound(file);
    } catch (err) {
      const reason = err instanceof Error ? err.message : "";
      setError(
        reason === "sound_too_large"
          ? t("settings.notif_sound_error_too_large", { max: 1 })
          : reason === "sound_not_audio"
            ? t("settings.notif_sound_error_not_audio")
            : reason === "empty_file"
              ? t("settings.notif_sound_error_empty")
              : t("settings.notif_sound_error_generic"),
      );
    } finally {
      setWorking(false);
      if (input.current) input.current.value = "";
    }
  };

  const reset = async () => {
    setError(null);
    setWorking(true);
    try {
      await clearCustomNotificationSound();
    } catch (err) {
      console.error("clearCustomNotificationSound failed", err);
    } finally {
      setWorking(false);
    }
  };

  const off = disabled || working;
  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm font-semibold text-fg">{t("settings.notif_sound_title")}</p>
      <p className="text-xs text-fg-muted" data-testid="notif-sound-status">
        {meta
          ? t("settings.notif_sound_custom_active", { name: meta.filename, size: soundSizeMb(meta.size) })
          : t("settings.notif_sound_default_active")}
      </p>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" disabled={off} onClick={() => playNotificationChime()} className={buttonClass}>
          {t("settings.notif_sound_preview")}
        </button>
        <button
          type="button"
          disabled={off}
          onClick={() => input.current?.click()}
          className={`${buttonClass} border-accent bg-accent text-accent-fg hover:bg-accent/90`}
        >
          {working ? <Spinner className="h-3.5 w-3.5" /> : null}
          {meta ? t("settings.notif_sound_replace") : t("settings.notif_sound_upload")}
        </button>
        {meta ? (
          <button
            type="button"
            disabled={off}
            aria-label={t("settings.notif_sound_reset")}
            title={t("settings.notif_sound_reset")}
            onClick={() => void reset()}
            className={buttonClass}
          >
            <IconTrash className="h-4 w-4" />
          </button>
        ) : null}
        <input
          ref={input}
          type="file"
          accept="audio/*"
          className="hidden"
          data-testid="notif-sound-file"
          onChange={(event) => {
            const file = event.target.files?.[0];
            if (file) void upload(file);
          }}
        />
      </div>
      <p className="text-xs text-fg-muted">{t("settings.notif_sound_hint")}</p>
      {error ? (
        <p role="alert" className="text-xs text-rose-500">
          {error}
        </p>
      ) : null}
    </div>
  );
}
