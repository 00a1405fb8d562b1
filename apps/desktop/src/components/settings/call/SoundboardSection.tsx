import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useSoundList } from "../../../hooks/useSoundList";
import type { SoundboardSound } from "../../../lib/soundboard/store";
import { IconArrowRight } from "../../ui/icons";
import { Hint } from "./SettingsFact";
import { SoundboardManagerDialog } from "./SoundboardManagerDialog";

/** The summary's counts: uncategorized sounds count as one category. */
export function soundboardCounts(sounds: readonly SoundboardSound[]) {
  return {
    sounds: sounds.length,
    categories: new Set(sounds.map((s) => s.category)).size,
    hotkeys: sounds.filter((s) => s.hotkey).length,
  };
}

export function SoundboardSection() {
  const { t } = useTranslation(["app"]);
  const { sounds } = useSoundList();
  const [open, setOpen] = useState(false);
  const counts = soundboardCounts(sounds);
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-3">
        <div>
          <p className="text-sm font-semibold text-fg">{t("app:soundboard.summary_title")}</p>
          <p className="text-xs text-fg-muted" data-testid="soundboard-summary">
            {counts.sounds === 0
              ? t("app:soundboard.summary_empty")
              : t("app:soundboard.summary_counts", counts)}
          </p>
        </div>
        <button
          type="button"
          onClick={() => setOpen(true)}
          className="flex items-center gap-1 rounded-lg border border-line px-3 py-1.5 text-sm hover:border-accent"
        >
          {t("app:soundboard.manage")}
          <IconArrowRight className="h-4 w-4" />
        </button>
      </div>
      <Hint>{t("app:soundboard.settings_hint")}</Hint>
      <SoundboardManagerDialog open={open} onClose={() => setOpen(false)} />
    </div>
  );
}
