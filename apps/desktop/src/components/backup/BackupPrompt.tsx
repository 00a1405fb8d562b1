import { useState } from "react";
import { useTranslation } from "react-i18next";
import { zeroBytes } from "../../lib/crypto/backend";
import { loadDevicePrivateKey } from "../../lib/devices/devices";
import { secretStore } from "../../lib/secretStore";
import { useAuth } from "../../providers/AuthProvider";
import { IconShieldCheck, IconX } from "../ui/icons";
import { hideBackupPrompt, shouldShowBackupPrompt } from "./backupPromptFlags";
import { DeviceBackupExportDialog } from "./DeviceBackupExportDialog";

/** After a registration: a banner that offers the device backup, until done or dismissed. */
export function BackupPrompt() {
  const { t } = useTranslation("app");
  const { profile, device } = useAuth();
  const [shown, setShown] = useState(shouldShowBackupPrompt);
  const [privateKey, setPrivateKey] = useState<Uint8Array | null>(null);

  const create = async () => {
    if (!profile || !device) return;
    try {
      const key = await loadDevicePrivateKey(secretStore, profile.userId, device.id);
      if (key) setPrivateKey(key);
    } catch (err) {
      console.warn("backup prompt: loading the device key failed", err);
    }
  };

  const closeDialog = () => {
    if (privateKey) zeroBytes(privateKey);
    setPrivateKey(null);
    hideBackupPrompt(true);
    setShown(false);
  };

  return (
    <>
      {shown && !privateKey ? (
        <div
          role="status"
          className="mx-auto my-3 w-[min(92%,520px)] shrink-0 animate-slide-up rounded-2xl border border-line bg-surface-3 p-4 shadow-2xl"
        >
          <div className="flex items-start gap-3">
            <IconShieldCheck className="mt-0.5 h-5 w-5 shrink-0 text-accent" />
            <div className="min-w-0 flex-1">
              <p className="text-sm font-semibold text-fg">{t("backup.prompt_title")}</p>
              <p className="mt-1 text-xs text-fg-muted">{t("backup.prompt_body")}</p>
              <div className="mt-3 flex gap-2">
                <button
                  type="button"
                  onClick={() => void create()}
                  className="rounded-lg bg-accent px-3 py-1.5 text-xs font-semibold text-accent-fg hover:bg-accent/90"
                >
                  {t("backup.prompt_create")}
                </button>
                <button
                  type="button"
                  onClick={() => {
                    hideBackupPrompt(true);
                    setShown(false);
                  }}
                  className="rounded-lg px-3 py-1.5 text-xs font-medium text-fg-muted hover:bg-surface-2 hover:text-fg"
                >
                  {t("backup.prompt_never")}
                </button>
              </div>
            </div>
            <button
              type="button"
              aria-label={t("backup.prompt_dismiss")}
              onClick={() => {
                hideBackupPrompt(false);
                setShown(false);
              }}
              className="rounded p-1 text-fg-muted hover:bg-surface-2 hover:text-fg"
            >
              <IconX className="h-4 w-4" />
            </button>
          </div>
        </div>
      ) : null}
      {privateKey && profile && device ? (
        <DeviceBackupExportDialog
          open
          userId={profile.userId}
          deviceId={device.id}
          privateKey={privateKey}
          onClose={closeDialog}
        />
      ) : null}
    </>
  );
}
