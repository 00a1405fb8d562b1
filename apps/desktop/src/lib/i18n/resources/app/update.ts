import { bilingual } from "../../texts";

// The desktop program's update offer.

export const update = bilingual({
  en: {
    update: {
      available: "Update available",
      install: "Install & restart",
      downloading: "Downloading",
      installing: "Installing…",
      failed: "The update could not be installed. The program stays as it is.",
      failedNetwork: "The update server cannot be reached. Try again later.",
    },
  },
  de: {
    update: {
      available: "Update verfügbar",
      install: "Installieren & Neustarten",
      downloading: "Lade",
      installing: "Installiere…",
      failed: "Das Update konnte nicht installiert werden. Das Programm bleibt, wie es ist.",
      failedNetwork: "Der Update-Server ist nicht erreichbar. Versuche es später noch einmal.",
    },
  },
});
