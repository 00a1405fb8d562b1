import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { zeroBytes } from "../../lib/crypto/backend";
import {
  backupExportFile,
  createDeviceBackups,
  passphraseMinLength,
  startRecoveryBackup,
  type RecoveryBackupJob,
} from "../../lib/devices/deviceBackup";
import { loadSigningSeed } from "../../lib/devices/deviceIdentity";
import { secretStore } from "../../lib/secretStore";
import { labelClass } from "../ui/Form";
import { Modal } from "../ui/Modal";
import { Spinner } from "../ui/Spinner";
import { backupErrorText } from "./backupErrorText";

interface Result {
  passphraseBackup: string;
  recoveryBackup: string;
  recoveryCode: string;
}

const fieldClass =
  "mt-1.5 w-full rounded-lg border border-line bg-surface-2 px-3 py-2.5 text-sm text-fg placeholder:text-fg-muted/70 focus:outline-none focus:ring-2 focus:ring-accent/40";
const buttonClass =
  "rounded-lg border border-line bg-surface-2 px-3 py-2 text-sm font-medium text-fg hover:bg-surface disabled:opacity-50";

function CopyButton({ text, label }: { text: string; label: string }) {
  const { t } = useTranslation("common");
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1_500);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      className={buttonClass}
      onClick={() => {
        navigator.clipboard.writeText(text).then(
          () => setCopied(true),
          () => undefined,
        );
      }}
    >
      {copied ? t("copied") : label}
    </button>
  );
}

function download(name: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1_000);
}

/** Makes the passphrase and recovery backups of this device's key and shows them once. */
export function DeviceBackupExportDialog({
  open,
  userId,
  deviceId,
  privateKey,
  onClose,
}: {
  open: boolean;
  userId: string;
  deviceId: string;
  privateKey: Uint8Array;
  onClose: () => void;
}) {
  const { t } = useTranslation(["app", "common", "errors"]);
  const [passphrase, setPassphrase] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<Result | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  // The recovery half is made while the passphrase is typed: "create" then waits for one hash.
  const recovery = useRef<RecoveryBackupJob | null>(null);
  useEffect(() => {
    if (!open) return;
    // The signing key goes into the backups too, so a restored device can approve others.
    const job: RecoveryBackupJob = loadSigningSeed(secretStore, userId, deviceId).then((signingSeed) => {
      try {
        return startRecoveryBackup({ userId, deviceId, privateKey, signingSeed });
      } finally {
        // The payload was copied when the job started.
        if (signingSeed) zeroBytes(signingSeed);
      }
    });
    job.catch(() => undefined);
    recovery.current = job;
    return () => {
      recovery.current = null;
    };
  }, [open, userId, deviceId, privateKey]);

  const close = () => {
    setPassphrase("");
    setConfirm("");
    setError(null);
    setResult(null);
    setBusy(false);
    onClose();
  };

  const mismatch = confirm.length > 0 && confirm !== passphrase;
  const canGenerate = passphrase.length >= passphraseMinLength && passphrase === confirm && !busy;

  const generate = async () => {
    if (!canGenerate) return;
    setBusy(true);
    setError(null);
    let signingSeed: Uint8Array | null = null;
    try {
      signingSeed = await loadSigningSeed(secretStore, userId, deviceId);
      const made = await createDeviceBackups(
        { userId, deviceId, privateKey, signingSeed, passphrase },
        undefined,
        recovery.current ?? undefined,
      );
      if (alive.current) setResult(made);
    } catch (err) {
      if (alive.current) setError(backupErrorText(t, err));
    } finally {
      if (signingSeed) zeroBytes(signingSeed);
      if (alive.current) setBusy(false);
    }
  };

  return (
    <Modal open={open} title={t("backup.export_title")} onClose={close} size="lg">
      {result ? (
        <div className="space-y-4">
          <p className="rounded-lg border border-emerald-500/40 bg-emerald-500/10 p-3 text-sm text-emerald-700 dark:text-emerald-300">
            {t("backup.export_success")}
          </p>
          <div>
            <label htmlFor="backup-passphrase-string" className={labelClass}>
              {t("backup.backup_string")}
            </label>
            <textarea
              id="backup-passphrase-string"
              readOnly
              rows={4}
              value={result.passphraseBackup}
              onFocus={(event) => event.target.select()}
              className={`${fieldClass} font-mono text-xs`}
            />
            <div className="mt-2 flex gap-2">
              <CopyButton text={result.passphraseBackup} label={t("common:copy")} />
              <button
                type="button"
                className={buttonClass}
                onClick={() => {
                  const file = backupExportFile(deviceId, result.passphraseBackup, result.recoveryBackup);
                  download(file.name, file.text);
                }}
              >
                {t("backup.save_file")}
              </button>
            </div>
          </div>
          <div className="rounded-lg border border-amber-500/40 bg-amber-500/10 p-3">
            <p className="text-sm font-semibold text-amber-700 dark:text-amber-300">
              {t("backup.recovery_box_title")}
            </p>
            <p className="mt-1 text-xs text-amber-700 dark:text-amber-200">{t("backup.recovery_box_body")}</p>
            <p
              data-testid="recovery-code"
              className="mt-2 select-all font-mono text-base tracking-widest text-fg"
            >
              {result.recoveryCode}
            </p>
          </div>
          <div>
            <label htmlFor="backup-recovery-string" className={labelClass}>
              {t("backup.recovery_backup_string")}
            </label>
            <textarea
              id="backup-recovery-string"
              readOnly
              rows={4}
              value={result.recoveryBackup}
              onFocus={(event) => event.target.select()}
              className={`${fieldClass} font-mono text-xs`}
            />
            <div className="mt-2">
              <CopyButton text={result.recoveryBackup} label={t("backup.copy_recovery")} />
            </div>
          </div>
          <div className="flex justify-end">
            <button
              type="button"
              onClick={close}
              className="rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-accent-fg hover:bg-accent/90"
            >
              {t("common:done")}
            </button>
          </div>
        </div>
      ) : (
        <form
          noValidate
          className="space-y-4"
          onSubmit={(event) => {
            event.preventDefault();
            void generate();
          }}
        >
          <p className="text-sm text-fg-muted">{t("backup.export_explainer")}</p>
          <div>
            <label htmlFor="backup-passphrase" className={labelClass}>
              {t("backup.passphrase")}
            </label>
            <input
              id="backup-passphrase"
              type="password"
              autoFocus
              autoComplete="new-password"
              value={passphrase}
              placeholder={t("backup.passphrase_placeholder")}
              onChange={(event) => setPassphrase(event.target.value)}
              className={fieldClass}
            />
          </div>
          <div>
            <label htmlFor="backup-passphrase-confirm" className={labelClass}>
              {t("backup.passphrase_confirm")}
            </label>
            <input
              id="backup-passphrase-confirm"
              type="password"
              autoComplete="new-password"
              value={confirm}
              onChange={(event) => setConfirm(event.target.value)}
              className={fieldClass}
            />
            {mismatch ? (
              <p className="mt-1.5 text-xs text-rose-500">{t("backup.passphrase_mismatch")}</p>
            ) : null}
          </div>
          <p className="rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-xs text-amber-700 dark:text-amber-300">
            {t("backup.export_warning")}
          </p>
          {error ? (
            <p role="alert" className="text-sm text-rose-500">
              {error}
            </p>
          ) : null}
          <div className="flex justify-end gap-2">
            <button type="button" onClick={close} className={buttonClass}>
              {t("common:cancel")}
            </button>
            <button
              type="submit"
              disabled={!canGenerate}
              className="flex items-center gap-2 rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-accent-fg hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {busy ? <Spinner className="h-4 w-4" /> : null}
              {t("backup.generate")}
            </button>
          </div>
        </form>
      )}
    </Modal>
  );
}
