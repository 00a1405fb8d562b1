import { bilingual } from "../texts";

export const common = bilingual({
  en: {
    app_name: "Quorvin",
    finalising_session: "Finalising session…",
    save: "Save",
    close: "Close",
    cancel: "Cancel",
    copy: "Copy",
    copied: "Copied!",
    done: "Done",
    local_stack_online: "local stack online",
    dev_build: "dev build",
    boot_failed: "Boot failed. Check the browser console.",
    loading: "Loading…",
  },
  de: {
    app_name: "Quorvin",
    finalising_session: "Sitzung wird abgeschlossen…",
    save: "Speichern",
    close: "Schließen",
    cancel: "Abbrechen",
    copy: "Kopieren",
    copied: "Kopiert!",
    done: "Fertig",
    local_stack_online: "Lokaler Stack online",
    dev_build: "Dev-Build",
    boot_failed: "Start fehlgeschlagen. Sieh in der Browser-Konsole nach.",
    loading: "Wird geladen…",
  },
});
