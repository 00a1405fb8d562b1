import { bilingual } from "../../texts";

// What a bubble shows in place of what a peer sent beyond what a message may hold, and the mark
// of characters that are invisible or turn text around.

export const peerSafety = bilingual({
  en: {
    peer_safety: {
      too_large: "This message is larger than a message may be and is not shown.",
      hidden_character: "Hidden character {{code}}",
    },
  },
  de: {
    peer_safety: {
      too_large: "Diese Nachricht ist größer, als eine Nachricht sein darf, und wird nicht angezeigt.",
      hidden_character: "Verborgenes Zeichen {{code}}",
    },
  },
});
