import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { SettingsToggle } from "../../components/settings/SettingsSection";
import { isAutostartEnabled, setAutostart } from "../../lib/system/autostart";
import { isDesktopShell } from "../../lib/shell";

/** Start with the system; the state is read once per mount. */
export function AutostartSection() {
  const { t } = useTranslation("app");
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    void isAutostartEnabled().then((value) => {
      if (alive) setEnabled(value);
    });
    return () => {
      alive = false;
    };
  }, []);

  const change = async (next: boolean) => {
    setError(null);
    setChanging(true);
    try {
      await setAutostart(next);
      setEnabled(next);
    } catch (err) {
      console.warn("autostart failed", err);
      setError(isDesktopShell() ? t("settings.autostart_failed") : t("settings.autostart_unavailable"));
    } finally {
      setChanging(false);
    }
  };

  return (
    <div>
      <SettingsToggle
        label={t("settings.autostart")}
        hint={t("settings.autostart_hint")}
        checked={enabled === true}
        disabled={enabled === null || changing}
        onChange={(next) => void change(next)}
      />
      {error ? (
        <p role="alert" className="mt-2 text-xs text-rose-500">
          {error}
        </p>
      ) : null}
    </div>
  );
}
