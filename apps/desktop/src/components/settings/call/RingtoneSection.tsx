import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { mebibytes } from "../../../lib/call/format";
import {
  clearIncomingRingtone,
  getIncomingRingtone,
  setIncomingRingtone,
  type IncomingRingtone,
} from "../../../lib/call/ringtoneStore";
import {
  getAudioSettings,
  onAudioSettingsChange,
  updateAudioSettings,
} from "../../../lib/call/settings/stores";
import { IconPhone } from "../../ui/icons";
import { SoundFileButtons, useSoundFile } from "../SoundFilePicker";
import { Hint } from "./SettingsFact";
import { useStore } from "./useStore";

/** A one-shot preview of an audio file: play, stop, and what went wrong. */
export function usePreview() {
  const current = useRef<{ el: HTMLAudioElement; url: string } | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const stop = useCallback(() => {
    const c = current.current;
    current.current = null;
    if (c) {
      c.el.pause();
      c.el.removeAttribute("src");
      c.el.load();
      URL.revokeObjectURL(c.url);
    }
    setPlaying(null);
  }, []);
  const play = useCallback(
    async (id: string, blob: Blob, volume: number): Promise<boolean> => {
      stop();
      const url = URL.createObjectURL(blob);
      const el = new Audio(url);
      el.volume = Math.min(1, Math.max(0, volume));
      current.current = { el, url };
      setPlaying(id);
      el.onended = stop;
      try {
        await el.play();
        return true;
      } catch {
        if (current.current?.el === el) stop();
        return false;
      }
    },
    [stop],
  );
  const setVolume = (v: number) => {
    if (current.current) current.current.el.volume = v;
  };
  useEffect(() => stop, [stop]);
  return { playing, play, stop, setVolume };
}

export function RingtoneSection({ disabled = false }: { disabled?: boolean }) {
  const { t } = useTranslation(["app"]);
  const [ringtone, setRingtone] = useState<IncomingRingtone | null>(null);
  const audio = useStore(getAudioSettings, onAudioSettingsChange);
  const preview = usePreview();

  const read = useCallback(async () => {
    try {
      setRingtone(await getIncomingRingtone());
    } catch (err) {
      console.warn("getIncomingRingtone failed", err);
    }
  }, []);
  useEffect(() => void read(), [read]);

  const file = useSoundFile({
    save: setIncomingRingtone,
    clear: clearIncomingRingtone,
    saveErrorText: (reason) =>
      reason === "ringtone_too_large"
        ? t("app:settings.ringtone_error_too_large", { max: 8 })
        : reason === "ringtone_not_audio"
          ? t("app:settings.ringtone_error_not_audio")
          : t("app:settings.ringtone_error_generic"),
    changed: read,
    clearFailed: (err) => console.warn("clearIncomingRingtone failed", err),
  });
  const togglePreview = async () => {
    if (preview.playing) return preview.stop();
    if (!ringtone) return;
    if (!(await preview.play("ringtone", ringtone.blob, audio.ringtoneVolume))) {
      file.setError(t("app:settings.ringtone_error_play"));
    }
  };
  const button = "rounded-lg border border-line px-3 py-1.5 text-sm disabled:opacity-50";

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-3">
        <div className="min-w-0">
          <p className="flex items-center gap-2 text-sm font-semibold text-fg">
            <IconPhone className="h-4 w-4" />
            {t("app:settings.ringtone_incoming")}
          </p>
          <p className="truncate text-xs text-fg-muted" data-testid="ringtone-current">
            {ringtone
              ? t("app:settings.ringtone_custom_active", {
                  name: ringtone.filename,
                  size: mebibytes(ringtone.blob.size),
                })
              : t("app:settings.ringtone_default_active")}
          </p>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {ringtone ? (
            <button
              type="button"
              disabled={disabled || file.busy}
              onClick={() => void togglePreview()}
              className={button}
            >
              {preview.playing ? t("app:settings.ringtone_stop") : t("app:settings.ringtone_preview")}
            </button>
          ) : null}
          <SoundFileButtons
            state={file}
            hasFile={ringtone !== null}
            disabled={disabled}
            uploadText={t("app:settings.ringtone_upload")}
            replaceText={t("app:settings.ringtone_replace")}
            resetText={t("app:settings.ringtone_reset")}
            testId="ringtone-file"
            uploadClass="flex items-center gap-1 rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-accent-fg disabled:opacity-50"
            resetClass={button}
            onReset={preview.stop}
          />
        </div>
      </div>
      {file.error ? (
        <p className="rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-500">
          {file.error}
        </p>
      ) : null}
      <label className="flex items-center gap-3 text-sm">
        <span className="text-fg-muted">{t("app:settings.ringtone_volume")}</span>
        <input
          id="ringtone-volume"
          type="range"
          min={0}
          max={1}
          step={0.01}
          value={audio.ringtoneVolume}
          onChange={(e) => {
            const v = Number(e.target.value);
            updateAudioSettings({ ringtoneVolume: v });
            preview.setVolume(v);
          }}
          className="flex-1 accent-accent"
        />
        <span className="w-10 text-right font-mono text-xs">{Math.round(audio.ringtoneVolume * 100)}%</span>
      </label>
      <Hint>{t("app:settings.ringtone_hint")}</Hint>
    </div>
  );
}
