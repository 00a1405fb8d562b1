import { useTranslation } from "react-i18next";
import { SettingsSection } from "../SettingsSection";
import { RingtoneSection } from "./RingtoneSection";
import { ScreenShareSection } from "./ScreenShareSection";
import { SoundboardSection } from "./SoundboardSection";
import {
  AudioDevicesSection,
  CallE2eeSection,
  PushToTalkSection,
  VoiceHotkeySection,
  VoiceQualitySection,
} from "./VoiceSections";

/** The call sections of the settings page, in their order: ringtone, soundboard, voice, screen share. */
export function CallSettingsSections({ disabled = false }: { disabled?: boolean }) {
  const { t } = useTranslation(["app"]);
  return (
    <>
      <SettingsSection title={t("app:settings.section_ringtone")}>
        <RingtoneSection disabled={disabled} />
      </SettingsSection>
      <SettingsSection title={t("app:settings.section_soundboard")}>
        <SoundboardSection />
      </SettingsSection>
      <SettingsSection title={t("app:settings.section_voice")}>
        <AudioDevicesSection />
        <VoiceQualitySection />
        <PushToTalkSection />
        <VoiceHotkeySection kind="mute" />
        <VoiceHotkeySection kind="deafen" />
        <CallE2eeSection />
      </SettingsSection>
      <SettingsSection title={t("app:settings.section_screen_share")}>
        <ScreenShareSection />
      </SettingsSection>
    </>
  );
}
