import { bilingual } from "../../texts";

// The call sections of the settings page: voice, screen share, ringtone. They join the settings
// page's own texts under "settings".

export const callSettings = bilingual({
  en: {
    settings: {
      section_voice: "Voice",
      section_screen_share: "Screen share",
      section_ringtone: "Ringtone",
      section_soundboard: "Soundboard",
      mic_title: "Microphone",
      mic_hint: "Input device. Switches live during a call.",
      mic_default: "System default",
      mic_unnamed: "Unnamed",
      mic_refresh: "Reload",
      speaker_title: "Output device",
      speaker_hint: "Speakers or headphones. Applied to every active audio stream.",
      speaker_unsupported: "This browser does not support setSinkId — output follows the system default.",
      mic_permission_hint:
        "Device names stay hidden without microphone access. Allow it once and the list reloads.",
      mic_grant: "Allow",
      audio_quality: "Audio quality",
      audio_voice: "Voice (Recommended)",
      audio_hifi: "HiFi / Music",
      audio_voice_hint:
        "Mono 48 kbps with noise suppression, echo cancellation and auto-gain. Optimised for speech in a room.",
      audio_hifi_hint:
        "Stereo 510 kbps Opus with all DSP off — best for music/broadcast. Requires a quiet environment.",
      noise_suppression: "Noise suppression",
      noise_suppression_hint:
        "Suppresses background noise (keyboard, fans, café noise). Turn it off only for music or instruments.",
      video_blur: "Blur video background",
      video_blur_hint:
        "Hides the background behind you. Needs some GPU power and loads about 1.5 MB of model on first use.",
      voice_threshold: "Voice detection threshold",
      voice_threshold_hint:
        "When the green speaking ring lights up. Lower = more sensitive (quiet voices), higher = tolerant of room noise.",
      ptt_enabled: "Push-to-Talk",
      ptt_enabled_hint: "Mic stays muted until the key is held. Overrides the regular mute button.",
      ptt_key: "Hotkey",
      ptt_press_key: "Press a key…",
      hotkey_mute_enabled: "Mute hotkey",
      hotkey_deafen_enabled: "Deafen hotkey",
      hotkey_mute_hint: "Turns your microphone on and off — also while Quorvin is in the background.",
      hotkey_deafen_hint:
        "Silences everything you hear and your own microphone — also while Quorvin is in the background.",
      hotkey_binding: "Hotkey",
      hotkey_press_combo: "Press a combination…",
      e2ee_calls: "End-to-end encryption (calls)",
      e2ee_calls_hint:
        "Audio + video are encrypted before upload. The server only sees ciphertext. All participants must have the option enabled.",
      e2ee_calls_unsupported: "Your browser doesn't support Insertable Streams. E2EE calls unavailable.",
      screen_share_quality: "Quality",
      screen_share_hint:
        "WebRTC dynamically adjusts bitrate + resolution to match network conditions (SVC/VP9). Values are upper bounds. Changes apply on the next call.",
      screen_share_audio: "Share the computer's sound",
      screen_share_audio_hint:
        "In the desktop program, what your computer plays goes along with the shared screen.",
      ringtone_incoming: "Incoming call",
      ringtone_default_active: "Default ringtone (double beep)",
      ringtone_custom_active: "{{name}} · {{size}} MB",
      ringtone_upload: "Upload",
      ringtone_replace: "Replace",
      ringtone_preview: "Preview",
      ringtone_stop: "Stop",
      ringtone_reset: "Reset",
      ringtone_volume: "Volume",
      ringtone_hint: "MP3, WAV, OGG or M4A up to 8 MB. Incoming calls only — outgoing keeps the default.",
      ringtone_error_too_large: "File too large (max {{max}} MB).",
      ringtone_error_not_audio: "Only audio files are supported.",
      ringtone_error_generic: "Could not save the ringtone.",
      ringtone_error_play: "Could not play the ringtone.",
    },
  },
  de: {
    settings: {
      section_voice: "Sprache",
      section_screen_share: "Bildschirmfreigabe",
      section_ringtone: "Klingelton",
      section_soundboard: "Soundboard",
      mic_title: "Mikrofon",
      mic_hint: "Eingabegerät. Bei aktivem Anruf wird live umgeschaltet.",
      mic_default: "Systemstandard",
      mic_unnamed: "Unbenannt",
      mic_refresh: "Neu laden",
      speaker_title: "Ausgabegerät",
      speaker_hint: "Lautsprecher oder Kopfhörer. Wird auf alle aktiven Audio-Streams angewendet.",
      speaker_unsupported: "Browser unterstützt setSinkId nicht — Ausgabe folgt System-Default.",
      mic_permission_hint:
        "Ohne Mikrofon-Freigabe erscheinen Gerätenamen nicht. Einmal erlauben und Liste lädt neu.",
      mic_grant: "Freigeben",
      audio_quality: "Audio-Qualität",
      audio_voice: "Sprache (Empfohlen)",
      audio_hifi: "HiFi / Musik",
      audio_voice_hint:
        "Mono 48 kbps mit Noise-Suppression, Echo-Cancellation und Auto-Gain. Optimiert für Sprache im Raum.",
      audio_hifi_hint:
        "Stereo 510 kbps Opus ohne DSP — bester Musik/Broadcast-Sound. Erfordert ruhige Umgebung.",
      noise_suppression: "Noise Suppression",
      noise_suppression_hint:
        "Unterdrückt Hintergrundgeräusche (Tastatur, Lüfter, Café-Lärm). Ausschalten nur bei Musik/Instrumenten.",
      video_blur: "Video-Hintergrund unscharf",
      video_blur_hint:
        "Blendet den Hintergrund hinter dir aus. Braucht etwas GPU-Leistung und lädt beim ersten Aktivieren ~1,5 MB Modell nach.",
      voice_threshold: "Sprach-Erkennungs-Schwelle",
      voice_threshold_hint:
        "Wann der grüne Sprech-Ring aufleuchtet. Niedriger = empfindlicher (leise Stimme erfassen), höher = tolerant gegen Raumlärm.",
      ptt_enabled: "Push-to-Talk",
      ptt_enabled_hint: "Mic bleibt stumm, bis die Taste gehalten wird. Overridet den normalen Mute-Button.",
      ptt_key: "Hotkey",
      ptt_press_key: "Taste drücken…",
      hotkey_mute_enabled: "Mute-Hotkey",
      hotkey_deafen_enabled: "Deafen-Hotkey",
      hotkey_mute_hint: "Schaltet dein Mikro an/aus — funktioniert auch wenn Quorvin im Hintergrund ist.",
      hotkey_deafen_hint:
        "Schaltet alles stumm, was du hörst, und dein eigenes Mikro — funktioniert auch wenn Quorvin im Hintergrund ist.",
      hotkey_binding: "Hotkey",
      hotkey_press_combo: "Kombination drücken…",
      e2ee_calls: "Ende-zu-Ende-Verschlüsselung (Calls)",
      e2ee_calls_hint:
        "Audio + Video werden vor dem Upload verschlüsselt. Der Server sieht nur Ciphertext. Alle Teilnehmer müssen die Option aktiv haben.",
      e2ee_calls_unsupported:
        "Dein Browser unterstützt keine Insertable Streams. E2EE-Calls nicht verfügbar.",
      screen_share_quality: "Qualität",
      screen_share_hint:
        "WebRTC passt Bitrate + Auflösung dynamisch an die Netzwerkqualität an (SVC/VP9). Die Werte sind Obergrenzen. Änderungen greifen beim nächsten Call.",
      screen_share_audio: "Ton des Computers mitteilen",
      screen_share_audio_hint:
        "Im Desktop-Programm geht mit dem geteilten Bildschirm mit, was dein Computer abspielt.",
      ringtone_incoming: "Eingehender Anruf",
      ringtone_default_active: "Standard-Klingelton (Doppelton)",
      ringtone_custom_active: "{{name}} · {{size}} MB",
      ringtone_upload: "Hochladen",
      ringtone_replace: "Ersetzen",
      ringtone_preview: "Vorhören",
      ringtone_stop: "Stop",
      ringtone_reset: "Zurücksetzen",
      ringtone_volume: "Lautstärke",
      ringtone_hint:
        "MP3, WAV, OGG oder M4A bis 8 MB. Nur für eingehende Anrufe — ausgehend bleibt der Standard.",
      ringtone_error_too_large: "Datei zu groß (max {{max}} MB).",
      ringtone_error_not_audio: "Nur Audio-Dateien werden unterstützt.",
      ringtone_error_generic: "Ringtone konnte nicht gespeichert werden.",
      ringtone_error_play: "Ringtone konnte nicht abgespielt werden.",
    },
  },
});
