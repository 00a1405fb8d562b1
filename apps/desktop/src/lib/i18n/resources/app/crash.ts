import { bilingual } from "../../texts";

// The waiting view of a failed page and the toasts of uncaught errors.

export const crash = bilingual({
  en: {
    crash: {
      waiting_title: "One moment please",
      retrying_title: "Trying to load again…",
      waiting_body: "The app reloads itself in a moment.",
      trouble_title: "Connection problems…",
      trouble_body: "Check your internet connection. We keep trying.",
      toasts_label: "Errors",
      toast_uncaught: "Unexpected error",
      toast_promise: "Promise error",
      toast_reloaded: "Window reloaded",
      page_process_ended: "The window stopped unexpectedly and was loaded again.",
    },
  },
  de: {
    crash: {
      waiting_title: "Einen Moment bitte",
      retrying_title: "Versuche erneut zu laden…",
      waiting_body: "Die App lädt sich gleich selbst neu.",
      trouble_title: "Verbindungsprobleme…",
      trouble_body: "Prüfe deine Internetverbindung. Wir versuchen es weiter.",
      toasts_label: "Fehler",
      toast_uncaught: "Unerwarteter Fehler",
      toast_promise: "Promise-Fehler",
      toast_reloaded: "Fenster neu geladen",
      page_process_ended: "Das Fenster wurde unerwartet beendet und neu geladen.",
    },
  },
});
