import { useTranslation } from "react-i18next";
import { Modal } from "../ui/Modal";
import { DeviceRestore } from "./DeviceRestore";

/** Restore from the settings page: the restored device replaces this one, then the page reloads. */
export function RestoreBackupModal({
  open,
  userId,
  onClose,
}: {
  open: boolean;
  userId: string;
  onClose: () => void;
}) {
  const { t } = useTranslation("app");
  return (
    <Modal open={open} title={t("backup.restore_modal_title")} onClose={onClose} size="lg">
      <p className="mb-4 rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-xs text-amber-700 dark:text-amber-300">
        {t("backup.restore_modal_warning")}
      </p>
      <DeviceRestore userId={userId} onRestored={() => window.location.reload()} />
    </Modal>
  );
}
