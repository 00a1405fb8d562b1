import { bilingual } from "../../texts";

export const chats = bilingual({
  en: {
    chats: {
      select_prompt: "Choose a conversation",
    },
  },
  de: {
    chats: {
      select_prompt: "Wähle eine Unterhaltung",
    },
  },
});
