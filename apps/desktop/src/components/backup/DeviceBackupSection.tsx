import { useState } from "react";
import { useTranslation } from "react-i18next";
import { zeroBytes } from "../../lib/crypto/backend";
import { loadDevicePrivateKey } from "../../lib/devices/devices";
import { secretStore } from "../../lib/secretStore";
import { useAuth } from "../../providers/AuthProvider";
import { DeviceBackupExportDialog } from "./DeviceBackupExportDialog";
import { RestoreBackupModal } from "./RestoreBackupModal";

const buttonClass =
  "rounded-lg border border-line bg-surface-3 px-3 py-2 text-sm font-medium text-fg hover:bg-surface disabled:cursor-not-allowed disabled:opacity-50";

/** The settings page's device backup: make a backup of this device, or restore another. */
export function DeviceBackupSection() {
  const { t } = useTranslation("app");
  const { profile, device } = useAuth();
  const [privateKey, setPrivateKey] = useState<Uint8Array | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const openExport = async () => {
    if (!profile || !device) return;
    setError(null);
    try {
      const key = await loadDevicePrivateKey(secretStore, profile.userId, device.id);
      if (key) setPrivateKey(key);
      else setError(t("backup.no_key_here"));
    } catch (err) {
      console.warn("backup: loading the device key failed", err);
      setError(t("backup.load_key_failed"));
    }
  };

  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm font-semibold text-fg">{t("settings.device_key_backup")}</p>
      <p className="text-xs text-fg-muted">{t("settings.device_key_backup_hint_v2")}</p>
      <div className="flex flex-wrap gap-2">
        <button
          type="button"
          disabled={!profile || !device}
          onClick={() => void openExport()}
          className={buttonClass}
        >
          {t("backup.export_open")}
        </button>
        <button type="button" disabled={!profile} onClick={() => setRestoring(true)} className={buttonClass}>
          {t("backup.restore_open")}
        </button>
      </div>
      {error ? (
        <p role="alert" className="text-sm text-rose-500">
          {error}
        </p>
      ) : null}
      {privateKey && profile && device ? (
        <DeviceBackupExportDialog
          open
          userId={profile.userId}
          deviceId={device.id}
          privateKey={privateKey}
          onClose={() => {
            zeroBytes(privateKey);
            setPrivateKey(null);
          }}
        />
      ) : null}
      {profile ? (
        <RestoreBackupModal open={restoring} userId={profile.userId} onClose={() => setRestoring(false)} />
      ) : null}
    </div>
  );
}
