import { bilingual } from "../../texts";

export const admin = bilingual({
  en: {
    admin: {
      title: "Administration",
    },
  },
  de: {
    admin: {
      title: "Administration",
    },
  },
});
