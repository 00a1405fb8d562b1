import { bilingual } from "../../texts";

// The desktop program's update offer.

export const update = bilingual({
  en: {
    update: {
      available: "Update available",
      install: "Install & restart",
      downloading: "Downloading",
      installing: "Installing…",
    },
  },
  de: {
    update: {
      available: "Update verfügbar",
      install: "Installieren & Neustarten",
      downloading: "Lade",
      installing: "Installiere…",
    },
  },
});
