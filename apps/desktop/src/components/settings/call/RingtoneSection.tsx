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
import { Spinner } from "../../ui/Spinner";
import { IconPhone, IconTrash } from "../../ui/icons";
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
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const audio = useStore(getAudioSettings, onAudioSettingsChange);
  const preview = usePreview();
  const input = useRef<HTMLInputElement>(null);

  const read = useCallback(async () => {
    try {
      setRingtone(await getIncomingRingtone());
    } catch (err) {
      console.warn("getIncomingRingtone failed", err);
    }
  }, []);
  useEffect(() => void read(), [read]);

  const upload = async (file: File) => {
    setError(null);
    setBusy(true);
    try {
      await setIncomingRingtone(file);
      await read();
    } catch (err) {
      const message = err instanceof Error ? err.message : "";
      setError(
        message === "ringtone_too_large"
          ? t("app:settings.ringtone_error_too_large", { max: 8 })
          : message === "ringtone_not_audio"
            ? t("app:settings.ringtone_error_not_audio")
            : t("app:settings.ringtone_error_generic"),
      );
    } finally {
      setBusy(false);
      if (input.current) input.current.value = "";
    }
  };
  const reset = async () => {
    setError(null);
    setBusy(true);
    preview.stop();
    try {
      await clearIncomingRingtone();
      await read();
    } catch (err) {
      console.warn("clearIncomingRingtone failed", err);
    } finally {
      setBusy(false);
    }
  };
  const togglePreview = async () => {
    if (preview.playing) return preview.stop();
    if (!ringtone) return;
    if (!(await preview.play("ringtone", ringtone.blob, audio.ringtoneVolume))) {
      setError(t("app:settings.ringtone_error_play"));
    }
  };
  const off = disabled || busy;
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
            <button type="button" disabled={off} onClick={() => void togglePreview()} className={button}>
              {preview.playing ? t("app:settings.ringtone_stop") : t("app:settings.ringtone_preview")}
            </button>
          ) : null}
          <button
            type="button"
            disabled={off}
            onClick={() => input.current?.click()}
            className="flex items-center gap-1 rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-accent-fg disabled:opacity-50"
          >
            {busy ? <Spinner className="h-3.5 w-3.5" /> : null}
            {ringtone ? t("app:settings.ringtone_replace") : t("app:settings.ringtone_upload")}
          </button>
          {ringtone ? (
            <button
              type="button"
              disabled={off}
              aria-label={t("app:settings.ringtone_reset")}
              title={t("app:settings.ringtone_reset")}
              onClick={() => void reset()}
              className={button}
            >
              <IconTrash className="h-4 w-4" />
            </button>
          ) : null}
          <input
            ref={input}
            type="file"
            accept="audio/*"
            hidden
            data-testid="ringtone-file"
            onChange={(e) => {
              const file = e.target.files?.[0];
              if (file) void upload(file);
            }}
          />
        </div>
      </div>
      {error ? (
        <p className="rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-500">
          {error}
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
