import { bilingual } from "../../texts";

// Device backup: the export dialog, the prompt after a registration, the restore form and the
// settings section that opens them.

export const backup = bilingual({
  en: {
    backup: {
      mode_label: "Device mode",
      mode_register: "Set up new",
      mode_restore: "Restore backup",
      restore_title: "Restore backup",
      restore_subtitle: "Bring a backup string you made earlier and its passphrase.",
      backup_string: "Backup string",
      backup_placeholder: "quorvin-backup-v1…",
      passphrase: "Passphrase",
      recovery_code: "Recovery code",
      recovery_placeholder: "XXXXXX-XXXXXX-XXXXXX-XXXXXX",
      use_recovery: "Forgot the passphrase? Use the recovery code",
      use_passphrase: "Enter the passphrase instead",
      recovery_hint: "Paste the recovery backup string above instead.",
      restore_hint:
        "After the restore this device takes over the old identity — existing messages can be decrypted again.",
      restore_cta: "Restore device",
      restoring: "Restoring…",
      export_title: "Create device backup",
      export_explainer:
        "Encrypt the device key with a passphrase. Without the passphrase AND the backup string no restore is possible.",
      passphrase_placeholder: "at least 8 characters",
      passphrase_confirm: "Repeat passphrase",
      passphrase_mismatch: "Passphrases do not match.",
      export_warning: "Keep backup and passphrase safe. The passphrase cannot be recovered.",
      generate: "Create backup",
      export_success:
        "Backup created. Keep this string and the passphrase in a password manager or print it.",
      save_file: "Save as file (everything)",
      recovery_box_title: "Recovery code (forgot the passphrase?)",
      recovery_box_body:
        "Keep the code apart. With the recovery backup below the key can be restored without the passphrase.",
      recovery_backup_string: "Recovery backup string",
      copy_recovery: "Copy recovery backup",
      prompt_title: "Create a device backup now",
      prompt_body:
        "Without a backup you lose access to old messages when the browser or the device loses its storage. Takes 10 seconds.",
      prompt_create: "Create now",
      prompt_never: "Don't ask again",
      prompt_dismiss: "Later",
      export_open: "Create backup",
      restore_open: "Restore backup",
      no_key_here: "No device key on this installation.",
      load_key_failed: "The device key could not be loaded.",
      restore_modal_title: "Restore device from backup",
      restore_modal_warning:
        "Restoring replaces the current device with the one from the backup. The app then reloads. Messages that reached this device since the backup can be read again only after peer devices wrap the conversation key again for the restored device ID.",
      error_passphrase_too_short: "Passphrase must be at least 8 characters.",
      error_invalid_format: "Invalid backup format",
      error_too_short: "Backup too short",
      error_wrong_secret: "Wrong passphrase or corrupt backup",
      error_unsupported: "Backup format not supported — v2 expected",
      error_other_account: "Backup is for a different account — sign in as the owner before restoring.",
      error_device_gone:
        "Device record not found on server — it was removed. Backup is no longer valid; register a new device instead.",
      error_key_mismatch:
        "The key in this backup does not belong to its device. Nothing was restored; register a new device instead.",
      error_not_authenticated: "You are not signed in.",
    },
  },
  de: {
    backup: {
      mode_label: "Gerätemodus",
      mode_register: "Neu einrichten",
      mode_restore: "Backup wiederherstellen",
      restore_title: "Backup wiederherstellen",
      restore_subtitle: "Bringe einen zuvor erstellten Backup-String + Passphrase mit.",
      backup_string: "Backup-String",
      backup_placeholder: "quorvin-backup-v1…",
      passphrase: "Passphrase",
      recovery_code: "Recovery-Code",
      recovery_placeholder: "XXXXXX-XXXXXX-XXXXXX-XXXXXX",
      use_recovery: "Passphrase vergessen? Recovery-Code nutzen",
      use_passphrase: "Stattdessen Passphrase eingeben",
      recovery_hint: "Stattdessen den Recovery-Backup-String oben einfügen.",
      restore_hint:
        "Nach Wiederherstellung übernimmt dieses Gerät die alte Identität — existierende Nachrichten sind wieder entschlüsselbar.",
      restore_cta: "Gerät wiederherstellen",
      restoring: "Wiederherstellen…",
      export_title: "Gerätesicherung erstellen",
      export_explainer:
        "Verschlüssele den Geräteschlüssel mit einer Passphrase. Ohne Passphrase UND Backup-String ist keine Wiederherstellung möglich.",
      passphrase_placeholder: "min. 8 Zeichen",
      passphrase_confirm: "Passphrase wiederholen",
      passphrase_mismatch: "Passphrasen stimmen nicht überein.",
      export_warning:
        "Backup + Passphrase sicher aufbewahren. Passphrase kann nicht wiederhergestellt werden.",
      generate: "Backup erstellen",
      export_success:
        "Backup erstellt. Speichere diesen String + Passphrase in einem Passwortmanager oder drucke ihn aus.",
      save_file: "Als Datei speichern (alles)",
      recovery_box_title: "Recovery-Code (Passphrase vergessen?)",
      recovery_box_body:
        "Code separat aufbewahren. Mit dem Recovery-Backup unten lässt sich der Schlüssel ohne Passphrase wiederherstellen.",
      recovery_backup_string: "Recovery-Backup-String",
      copy_recovery: "Recovery-Backup kopieren",
      prompt_title: "Erstelle jetzt ein Geräte-Backup",
      prompt_body:
        "Ohne Backup verlierst du Zugriff auf alte Nachrichten, wenn Browser oder Gerät ihren Speicher verlieren. Dauert 10 Sekunden.",
      prompt_create: "Jetzt erstellen",
      prompt_never: "Nicht mehr fragen",
      prompt_dismiss: "Später",
      export_open: "Backup erstellen",
      restore_open: "Backup wiederherstellen",
      no_key_here: "Kein Geräteschlüssel auf dieser Installation.",
      load_key_failed: "Der Geräteschlüssel konnte nicht geladen werden.",
      restore_modal_title: "Gerät aus Backup wiederherstellen",
      restore_modal_warning:
        "Restore ersetzt das aktuelle Gerät durch das aus dem Backup. Die App lädt danach neu. Nachrichten, die auf diesem Gerät seit dem Backup eingegangen sind, sind erst wieder lesbar, nachdem Peer-Geräte den Conversation-Key erneut für die wiederhergestellte Device-ID wrappen.",
      error_passphrase_too_short: "Die Passphrase muss mindestens 8 Zeichen haben.",
      error_invalid_format: "Ungültiges Backup-Format",
      error_too_short: "Backup zu kurz",
      error_wrong_secret: "Falsche Passphrase oder beschädigtes Backup",
      error_unsupported: "Backup-Format nicht unterstützt — v2 erwartet",
      error_other_account:
        "Das Backup gehört zu einem anderen Account — melde dich vor der Wiederherstellung als Eigentümer an.",
      error_device_gone:
        "Geräteeintrag auf dem Server nicht gefunden — er wurde entfernt. Das Backup ist nicht mehr gültig; registriere stattdessen ein neues Gerät.",
      error_key_mismatch:
        "Der Schlüssel in diesem Backup gehört nicht zu seinem Gerät. Nichts wurde wiederhergestellt; registriere stattdessen ein neues Gerät.",
      error_not_authenticated: "Du bist nicht angemeldet.",
    },
  },
});
