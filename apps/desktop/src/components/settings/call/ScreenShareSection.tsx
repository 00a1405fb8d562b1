import { useTranslation } from "react-i18next";
import { screenShareFacts } from "../../../lib/call/format";
import {
  getScreenSharePreset,
  isScreenSharePresetName,
  screenSharePresets,
} from "../../../lib/call/settings/presets";
import {
  getScreenShareSettings,
  onScreenShareSettingsChange,
  updateScreenShareSettings,
} from "../../../lib/call/settings/stores";
import { isDesktopShell } from "../../../lib/shell";
import { SettingsField, SettingsToggle } from "../SettingsSection";
import { FactBox, Hint, SettingsFact } from "./SettingsFact";
import { useStore } from "./useStore";

export function ScreenShareSection() {
  const { t } = useTranslation(["app"]);
  const settings = useStore(getScreenShareSettings, onScreenShareSettingsChange);
  const facts = screenShareFacts(getScreenSharePreset(settings.preset));
  return (
    <div className="flex flex-col gap-3">
      <SettingsField label={t("app:settings.screen_share_quality")}>
        <select
          value={settings.preset}
          aria-label={t("app:settings.screen_share_quality")}
          onChange={(e) => {
            if (isScreenSharePresetName(e.target.value))
              updateScreenShareSettings({ preset: e.target.value });
          }}
          className="w-48 rounded-lg border border-line bg-surface px-2 py-1.5 text-sm text-fg"
        >
          {screenSharePresets.map((p) => (
            <option key={p.name} value={p.name}>
              {p.label}
            </option>
          ))}
        </select>
      </SettingsField>
      <FactBox>
        <SettingsFact label="Bitrate (max)" value={facts.bitrate} />
        <SettingsFact label="Resolution" value={facts.resolution} />
        <SettingsFact label="Framerate" value={facts.framerate} />
      </FactBox>
      <Hint>{t("app:settings.screen_share_hint")}</Hint>
      {isDesktopShell() ? (
        <SettingsToggle
          label={t("app:settings.screen_share_audio")}
          hint={t("app:settings.screen_share_audio_hint")}
          checked={settings.includeSystemAudio}
          onChange={(v) => updateScreenShareSettings({ includeSystemAudio: v })}
        />
      ) : null}
    </div>
  );
}
