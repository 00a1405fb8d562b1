import { bilingual } from "../../texts";

// The navigation rail of the signed-in frame.

export const nav = bilingual({
  en: {
    nav: {
      primary: "Primary navigation",
      logo: "Velmarin",
      chats: "Chats",
      friends: "Friends",
      admin: "Admin",
      settings: "Settings",
      with_count: "{{label}} ({{count}})",
    },
    sidebar: {
      sign_out: "Sign out",
    },
    theme: {
      light: "Light mode",
      dark: "Dark mode",
    },
  },
  de: {
    nav: {
      primary: "Hauptnavigation",
      logo: "Velmarin",
      chats: "Chats",
      friends: "Freunde",
      admin: "Admin",
      settings: "Einstellungen",
      with_count: "{{label}} ({{count}})",
    },
    sidebar: {
      sign_out: "Abmelden",
    },
    theme: {
      light: "Heller Modus",
      dark: "Dunkler Modus",
    },
  },
});
