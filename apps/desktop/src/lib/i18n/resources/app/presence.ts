import { bilingual } from "../../texts";

export const presence = bilingual({
  en: {
    presence: {
      online: "Online",
      idle: "Idle",
      dnd: "Do not disturb",
      invisible: "Invisible",
      offline: "Offline",
      status_placeholder: "Set status…",
    },
  },
  de: {
    presence: {
      online: "Online",
      idle: "Abwesend",
      dnd: "Nicht stören",
      invisible: "Unsichtbar",
      offline: "Offline",
      status_placeholder: "Status setzen…",
    },
  },
});
