import { bilingual } from "../../texts";

export const friends = bilingual({
  en: {
    friends: {
      title: "Friends",
    },
  },
  de: {
    friends: {
      title: "Freunde",
    },
  },
});
