import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { zeroBytes } from "../../lib/crypto/backend";
import {
  groupRecoveryCode,
  normalizeRecoveryCode,
  parseBackup,
  privateKeyOf,
  restoreDeviceFromBackup,
  signingSeedOf,
} from "../../lib/devices/deviceBackup";
import { markHistoryRead } from "../../lib/conversations/lastRead";
import { rememberRegisteredDevice, type Device } from "../../lib/devices/devices";
import { useConversationsContext } from "../../providers/ConversationsProvider";
import { secretStore } from "../../lib/secretStore";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { fieldClass, FormAlert, labelClass, SubmitButton } from "../ui/Form";
import { backupErrorText } from "./backupErrorText";

/** The restore form: a backup string and its passphrase, or the recovery backup and its code. */
export function DeviceRestore({
  userId,
  onRestored,
}: {
  userId: string;
  onRestored: (device: Device) => void;
}) {
  const { t } = useTranslation(["app", "errors"]);
  const { refresh } = useConversationsContext();
  const [backup, setBackup] = useState("");
  const [secret, setSecret] = useState("");
  const [mode, setMode] = useState<"passphrase" | "recovery">("passphrase");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const trimmed = backup.trim();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (trimmed.length === 0 || secret.length === 0 || busy) return;
    setBusy(true);
    setError(null);
    let privateKey: Uint8Array | null = null;
    let signingSeed: Uint8Array | null = null;
    try {
      const typed = mode === "passphrase" ? secret : groupRecoveryCode(normalizeRecoveryCode(secret));
      const payload = await parseBackup(trimmed, typed);
      privateKey = privateKeyOf(payload);
      signingSeed = signingSeedOf(payload);
      const device = await restoreDeviceFromBackup({
        client: supabaseClient,
        secretStore,
        userId: payload.userId,
        deviceId: payload.deviceId,
        privateKey,
        signingSeed,
      });
      rememberRegisteredDevice(userId, device);
      // The old device read its history: this one takes it up read, not as a pile of unread.
      markHistoryRead(userId);
      void refresh();
      onRestored(device);
    } catch (err) {
      setError(backupErrorText(t, err));
    } finally {
      if (privateKey) zeroBytes(privateKey);
      if (signingSeed) zeroBytes(signingSeed);
      setBusy(false);
    }
  };

  const switchMode = () => {
    setMode(mode === "passphrase" ? "recovery" : "passphrase");
    setSecret("");
    setError(null);
  };

  return (
    <form noValidate onSubmit={(event) => void submit(event)} className="space-y-4">
      <div>
        <h2 className="font-display text-xl font-semibold text-fg">{t("backup.restore_title")}</h2>
        <p className="mt-1 text-sm text-fg-muted">{t("backup.restore_subtitle")}</p>
      </div>
      <div>
        <label htmlFor="restore-backup" className={labelClass}>
          {t("backup.backup_string")}
        </label>
        <textarea
          id="restore-backup"
          required
          rows={5}
          spellCheck={false}
          value={backup}
          placeholder={t("backup.backup_placeholder")}
          onChange={(event) => setBackup(event.target.value)}
          className={`${fieldClass} font-mono text-xs`}
        />
      </div>
      <div>
        <label htmlFor="restore-secret" className={labelClass}>
          {mode === "passphrase" ? t("backup.passphrase") : t("backup.recovery_code")}
        </label>
        {mode === "passphrase" ? (
          <input
            id="restore-secret"
            type="password"
            autoComplete="current-password"
            spellCheck={false}
            value={secret}
            onChange={(event) => setSecret(event.target.value)}
            className={fieldClass}
          />
        ) : (
          <input
            id="restore-secret"
            type="text"
            autoComplete="off"
            spellCheck={false}
            value={secret}
            placeholder={t("backup.recovery_placeholder")}
            onChange={(event) => setSecret(event.target.value)}
            className={`${fieldClass} font-mono tracking-widest`}
          />
        )}
        <button
          type="button"
          onClick={switchMode}
          className="mt-2 text-xs font-semibold text-accent hover:underline"
        >
          {mode === "passphrase" ? t("backup.use_recovery") : t("backup.use_passphrase")}
        </button>
        {mode === "recovery" ? (
          <p className="mt-1 text-xs text-fg-muted">{t("backup.recovery_hint")}</p>
        ) : null}
      </div>
      <p className="rounded-lg border border-accent/30 bg-accent/10 p-3 text-xs text-fg">
        {t("backup.restore_hint")}
      </p>
      <SubmitButton
        busy={busy}
        disabled={busy || trimmed.length === 0 || secret.length === 0}
        label={t("backup.restore_cta")}
        busyLabel={t("backup.restoring")}
      />
      <FormAlert>{error}</FormAlert>
    </form>
  );
}
