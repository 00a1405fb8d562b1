import { bilingual } from "../../texts";

// The device set-up page and the account rows of the settings page.

export const device = bilingual({
  en: {
    device: {
      title: "Register this device",
      subtitle: "Generates an X25519 keypair. Private key stays on this device.",
      name_label: "Device name",
      name_hint: "Shown to you in your device list. Keep it recognisable.",
      name_placeholder: "e.g. Office laptop",
      security_note_vault:
        "The private key is kept in an encrypted vault file in this program's data folder. Make a backup so you can restore it elsewhere.",
      security_note_browser:
        "In the browser the private key is kept unencrypted in this browser's local storage. Make a backup right after registering.",
      approval_hint:
        "Already signed in on another device? It will ask you to approve this one; until then this device reads no conversations.",
      cta: "Register device",
      cta_loading: "Generating keypair…",
      device_platform: "Platform",
      signed_in_as: "Signed in as {{name}}",
    },
    signed_in: {
      user_id: "User ID",
      email: "Email",
      username: "Username",
      display_name: "Display name",
      device_name: "Device name",
      device_id: "Device ID",
      device_platform: "Platform",
    },
  },
  de: {
    device: {
      title: "Dieses Gerät registrieren",
      subtitle: "Erzeugt ein X25519-Schlüsselpaar. Der private Schlüssel bleibt auf diesem Gerät.",
      name_label: "Gerätename",
      name_hint: "Erscheint in deiner Geräteliste. Wähle einen erkennbaren Namen.",
      name_placeholder: "z. B. Büro-Laptop",
      security_note_vault:
        "Der private Schlüssel liegt verschlüsselt in einer Tresordatei im Datenordner dieses Programms. Erstelle ein Backup, um ihn anderswo wiederherzustellen.",
      security_note_browser:
        "Im Browser liegt der private Schlüssel unverschlüsselt im lokalen Speicher dieses Browsers. Erstelle gleich nach der Registrierung ein Backup.",
      approval_hint:
        "Schon auf einem anderen Gerät angemeldet? Dort wirst du gebeten, dieses zu bestätigen; bis dahin liest dieses Gerät keine Unterhaltungen.",
      cta: "Gerät registrieren",
      cta_loading: "Schlüsselpaar wird erzeugt…",
      device_platform: "Plattform",
      signed_in_as: "Angemeldet als {{name}}",
    },
    signed_in: {
      user_id: "Benutzer-ID",
      email: "E-Mail",
      username: "Benutzername",
      display_name: "Anzeigename",
      device_name: "Gerätename",
      device_id: "Geräte-ID",
      device_platform: "Plattform",
    },
  },
});
