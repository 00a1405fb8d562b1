import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { isMediaE2eeSupported } from "../../../lib/call/mediaE2ee";
import { captureHotkey, capturePttKey } from "../../../lib/call/settings/capture";
import { getQualityPreset, voiceQualityPresets } from "../../../lib/call/settings/presets";
import {
  getAudioSettings,
  getE2eeSettings,
  getPttSettings,
  getVoiceHotkeys,
  onAudioSettingsChange,
  onE2eeSettingsChange,
  onPttSettingsChange,
  onVoiceHotkeysChange,
  updateAudioSettings,
  updateE2eeSettings,
  updatePttSettings,
  updateVoiceHotkey,
} from "../../../lib/call/settings/stores";
import { useCall } from "../../../providers/CallProvider";
import { SettingsField, SettingsSwitch, SettingsToggle } from "../SettingsSection";
import { FactBox, Hint, SettingsFact } from "./SettingsFact";
import { useStore } from "./useStore";

const selectClass =
  "w-64 rounded-lg border border-line bg-surface px-2 py-1.5 text-sm text-fg disabled:opacity-50";
const captureButton = (capturing: boolean) =>
  `min-w-[7rem] rounded-lg border px-3 py-1.5 font-mono text-sm ${
    capturing ? "animate-pulse border-accent bg-accent text-accent-fg" : "border-line bg-surface text-fg"
  }`;

/** While on, every key press goes to onKey first (its default prevented) until it says it is done. */
function useKeyCapture(capturing: boolean, onKey: (e: KeyboardEvent) => boolean): void {
  useEffect(() => {
    if (!capturing) return;
    const listener = (e: KeyboardEvent) => {
      onKey(e);
    };
    window.addEventListener("keydown", listener, true);
    return () => window.removeEventListener("keydown", listener, true);
  }, [capturing, onKey]);
}

export function AudioDevicesSection() {
  const { t } = useTranslation(["app"]);
  const { setAudioInputDevice, setAudioOutputDevice } = useCall();
  const audio = useStore(getAudioSettings, onAudioSettingsChange);
  const [inputs, setInputs] = useState<MediaDeviceInfo[]>([]);
  const [outputs, setOutputs] = useState<MediaDeviceInfo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [permission, setPermission] = useState<"unknown" | "granted" | "denied">("unknown");
  const sinkSupported = typeof HTMLMediaElement !== "undefined" && "setSinkId" in HTMLMediaElement.prototype;

  const refresh = useCallback(async () => {
    try {
      const devices = await navigator.mediaDevices.enumerateDevices();
      const ins = devices.filter((d) => d.kind === "audioinput");
      const outs = devices.filter((d) => d.kind === "audiooutput");
      setInputs(ins);
      setOutputs(outs);
      if ([...ins, ...outs].some((d) => d.label)) setPermission("granted");
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : "enumerateDevices failed");
    }
  }, []);
  useEffect(() => {
    void refresh();
    const devices = navigator.mediaDevices;
    if (!devices) return;
    const onChange = () => void refresh();
    devices.addEventListener("devicechange", onChange);
    return () => devices.removeEventListener("devicechange", onChange);
  }, [refresh]);

  const grant = async () => {
    setError(null);
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
      setPermission("granted");
      await refresh();
    } catch (err) {
      setPermission("denied");
      setError(err instanceof Error && err.message ? err.message : "permission denied");
    }
  };

  const deviceSelect = (
    list: MediaDeviceInfo[],
    value: string | null,
    onChange: (id: string | null) => void,
    disabled = false,
  ) => (
    <select
      className={selectClass}
      value={value ?? ""}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value || null)}
    >
      <option value="">{t("app:settings.mic_default")}</option>
      {list.map((d) => (
        <option key={d.deviceId} value={d.deviceId}>
          {d.label || t("app:settings.mic_unnamed")}
        </option>
      ))}
    </select>
  );

  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-col gap-1">
        <SettingsField label={t("app:settings.mic_title")}>
          <div className="flex items-center gap-2">
            {deviceSelect(inputs, audio.inputDeviceId, setAudioInputDevice)}
            <button
              type="button"
              onClick={() => void refresh()}
              className="rounded-lg px-2 py-1 text-xs text-fg-muted hover:text-fg"
            >
              {t("app:settings.mic_refresh")}
            </button>
          </div>
        </SettingsField>
        <Hint>{t("app:settings.mic_hint")}</Hint>
      </div>
      <div className="flex flex-col gap-1">
        <SettingsField label={t("app:settings.speaker_title")}>
          {deviceSelect(outputs, audio.outputDeviceId, setAudioOutputDevice, !sinkSupported)}
        </SettingsField>
        <Hint>{t("app:settings.speaker_hint")}</Hint>
        {sinkSupported ? null : (
          <p className="text-xs text-amber-500">{t("app:settings.speaker_unsupported")}</p>
        )}
      </div>
      {permission !== "granted" ? (
        <div className="flex items-center justify-between gap-3 rounded-lg border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs text-amber-600 dark:text-amber-300">
          <span>{t("app:settings.mic_permission_hint")}</span>
          <button
            type="button"
            onClick={() => void grant()}
            className="rounded-lg bg-amber-500 px-2 py-1 font-semibold text-white"
          >
            {t("app:settings.mic_grant")}
          </button>
        </div>
      ) : null}
      {error ? <p className="text-xs text-red-500">{error}</p> : null}
    </div>
  );
}

export function VoiceQualitySection() {
  const { t } = useTranslation(["app"]);
  const audio = useStore(getAudioSettings, onAudioSettingsChange);
  const preset = getQualityPreset(audio.quality);
  const label = { voice: t("app:settings.audio_voice"), hifi: t("app:settings.audio_hifi") };
  return (
    <div className="flex flex-col gap-3">
      <SettingsField label={t("app:settings.audio_quality")}>
        <div role="group" className="inline-flex rounded-full border border-line bg-surface-3 p-0.5">
          {voiceQualityPresets.map((p) => (
            <button
              key={p.name}
              type="button"
              aria-pressed={p.name === audio.quality}
              onClick={() => updateAudioSettings({ quality: p.name })}
              className={`rounded-full px-3 py-1 text-xs font-semibold ${
                p.name === audio.quality ? "bg-accent text-accent-fg" : "text-fg-muted hover:text-fg"
              }`}
            >
              {label[p.name]}
            </button>
          ))}
        </div>
      </SettingsField>
      <FactBox>
        <SettingsFact label="Bitrate" value={`${preset.bitrateKbps} kbps`} />
        <SettingsFact label="Channels" value={preset.stereo ? "Stereo" : "Mono"} />
        <SettingsFact label="Sample" value={`${preset.sampleRateHz / 1000} kHz`} />
        <SettingsFact label="DSP" value={preset.echoCancellation ? "On" : "Off"} />
      </FactBox>
      <Hint>
        {audio.quality === "hifi" ? t("app:settings.audio_hifi_hint") : t("app:settings.audio_voice_hint")}
      </Hint>
      <SettingsField label={t("app:settings.noise_suppression")}>
        <SettingsSwitch
          label={t("app:settings.noise_suppression")}
          checked={audio.noiseSuppression}
          onChange={(v) => updateAudioSettings({ noiseSuppression: v })}
        />
      </SettingsField>
      <Hint>{t("app:settings.noise_suppression_hint")}</Hint>
      <SettingsField label={t("app:settings.video_blur")}>
        <SettingsSwitch
          label={t("app:settings.video_blur")}
          checked={audio.videoBackgroundBlur}
          onChange={(v) => updateAudioSettings({ videoBackgroundBlur: v })}
        />
      </SettingsField>
      <Hint>{t("app:settings.video_blur_hint")}</Hint>
      <SettingsField label={t("app:settings.voice_threshold")}>
        <div className="flex items-center gap-2">
          <input
            type="range"
            min={0.005}
            max={0.1}
            step={0.005}
            value={audio.voiceThreshold}
            aria-label={t("app:settings.voice_threshold")}
            onChange={(e) => updateAudioSettings({ voiceThreshold: Number(e.target.value) })}
            className="accent-accent"
          />
          <span className="w-10 text-right font-mono text-xs">{(audio.voiceThreshold * 100).toFixed(1)}</span>
        </div>
      </SettingsField>
      <Hint>{t("app:settings.voice_threshold_hint")}</Hint>
    </div>
  );
}

export function PushToTalkSection() {
  const { t } = useTranslation(["app"]);
  const ptt = useStore(getPttSettings, onPttSettingsChange);
  const [capturing, setCapturing] = useState(false);
  const onKey = useCallback((e: KeyboardEvent) => {
    e.preventDefault();
    const result = capturePttKey(e);
    if ("key" in result) updatePttSettings({ key: result.key, keyLabel: result.keyLabel });
    setCapturing(false);
    return true;
  }, []);
  useKeyCapture(capturing, onKey);
  return (
    <div className="flex flex-col gap-3">
      <SettingsToggle
        label={t("app:settings.ptt_enabled")}
        hint={t("app:settings.ptt_enabled_hint")}
        checked={ptt.enabled}
        onChange={(v) => updatePttSettings({ enabled: v })}
      />
      <SettingsField label={t("app:settings.ptt_key")}>
        <button
          type="button"
          data-testid="ptt-key"
          onClick={() => setCapturing((c) => !c)}
          className={captureButton(capturing)}
        >
          {capturing ? t("app:settings.ptt_press_key") : ptt.keyLabel}
        </button>
      </SettingsField>
    </div>
  );
}

export function VoiceHotkeySection({ kind }: { kind: "mute" | "deafen" }) {
  const { t } = useTranslation(["app"]);
  const hotkeys = useStore(getVoiceHotkeys, onVoiceHotkeysChange);
  const binding = hotkeys[kind];
  const [capturing, setCapturing] = useState(false);
  const onKey = useCallback(
    (e: KeyboardEvent) => {
      const result = captureHotkey(e);
      if (!result.done) return false;
      e.preventDefault();
      if ("binding" in result) updateVoiceHotkey(kind, result.binding);
      setCapturing(false);
      return true;
    },
    [kind],
  );
  useKeyCapture(capturing, onKey);
  return (
    <div className="flex flex-col gap-3">
      <SettingsToggle
        label={
          kind === "mute" ? t("app:settings.hotkey_mute_enabled") : t("app:settings.hotkey_deafen_enabled")
        }
        hint={kind === "mute" ? t("app:settings.hotkey_mute_hint") : t("app:settings.hotkey_deafen_hint")}
        checked={binding.enabled}
        onChange={(v) => updateVoiceHotkey(kind, { enabled: v })}
      />
      <SettingsField label={t("app:settings.hotkey_binding")}>
        <button type="button" onClick={() => setCapturing((c) => !c)} className={captureButton(capturing)}>
          {capturing ? t("app:settings.hotkey_press_combo") : binding.keyLabel}
        </button>
      </SettingsField>
    </div>
  );
}

export function CallE2eeSection() {
  const { t } = useTranslation(["app"]);
  const [supported] = useState(isMediaE2eeSupported);
  const e2ee = useStore(getE2eeSettings, onE2eeSettingsChange);
  return (
    <SettingsToggle
      label={t("app:settings.e2ee_calls")}
      hint={supported ? t("app:settings.e2ee_calls_hint") : t("app:settings.e2ee_calls_unsupported")}
      checked={e2ee.enabled && supported}
      disabled={!supported}
      onChange={(v) => updateE2eeSettings({ enabled: v })}
    />
  );
}
