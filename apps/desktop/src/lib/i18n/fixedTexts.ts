// The texts that every language shows alike, on purpose: written into the components instead of
// the text tables (labels of fixed technical facts, the fixed German texts of the call view and
// the microphone, names), or the same word in both tables. The texts check lets these, and only
// these, stand outside the tables or read like the other language.

export const fixedTexts: readonly string[] = [
  // Names and words both languages use.
  "Quorvin",
  "Inbucket",
  "Deutsch",
  "English",
  // Groups for assistive technology on the sign-in page.
  "Language",
  "Authentication mode",
  // The fact labels and values of the voice-quality and screen-share boxes.
  "Bitrate",
  "Channels",
  "Sample",
  "DSP",
  "Bitrate (max)",
  "Resolution",
  "Framerate",
  "Stereo",
  "Mono",
  "On",
  "Off",
  "Auto",
  // The call view: the live mark and a shared screen's tile.
  "Live",
  " · Bildschirm",
  // Why the microphone did not start, in German whatever the language.
  "Mikrofon-Zugriff blockiert. Erlaube den Zugriff in den Systemeinstellungen.",
  "Kein Mikrofon gefunden. Schließe eines an und versuche es erneut.",
  "Mikrofon ist von einer anderen App belegt. Schließe sie und versuche es erneut.",
  "Mikrofon konnte nicht gestartet werden.",
  "Erneut versuchen",
  "Schließen",
  // The presence labels of a member's profile card, and its status box.
  "Online",
  "Abwesend",
  "Nicht stören",
  "Offline",
  "Custom Status",
  // Call notifications, in German whatever the language.
  "Gruppenanruf",
  " ruft die Gruppe",
  "Eingehender Anruf",
  " ruft dich an",
  "Verpasster Anruf",
  " hat aufgelegt",
  // Labels the German table gives in English.
  "Video Call",
  "Voice Call",
  "Noise Suppression",
  "Stop",
  "Master",
  // The rail logo's tooltip.
  "Velmarin",
  // The forms of a backup string and of a recovery code.
  "quorvin-backup-v1…",
  "XXXXXX-XXXXXX-XXXXXX-XXXXXX",
];
