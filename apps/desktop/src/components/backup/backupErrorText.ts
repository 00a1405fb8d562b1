import { BackupError } from "../../lib/devices/deviceBackup";
import { describeError } from "../../lib/i18n/errors";
import type { TFunction } from "i18next";

/** The localised text of a failed backup or restore. */
export function backupErrorText(t: TFunction<["app", "errors"]>, err: unknown): string {
  if (err instanceof BackupError) return t(`backup.error_${err.kind}`);
  return describeError(t, err);
}
