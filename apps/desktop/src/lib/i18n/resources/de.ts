import { device } from "./auth/device";
import { signIn } from "./auth/signIn";
import { crash } from "./app/crash";
import { update } from "./app/update";
import { common } from "./common";
import type { StartResources } from "./en";

// German texts of the start bundle, the same keys as the English tables.

export const de: StartResources = {
  common: common.de,
  auth: { ...signIn.de, ...device.de },
  errors: {
    generic: "Etwas ist schiefgelaufen.",
    ERR_NOT_AUTH: "Du bist nicht angemeldet.",
    ERR_ADMIN_ONLY: "Das dürfen nur Administratoren.",
    ERR_NOT_OWNER: "Du kannst nur ändern, was dir gehört.",
    ERR_READ_ONLY_COLUMN: "Dieser Wert kann nicht geändert werden.",
    ERR_USER_NOT_FOUND: "Benutzer nicht gefunden.",
    ERR_INVITE_CODE_REQUIRED: "Einladungscode ist erforderlich.",
    ERR_USERNAME_INVALID:
      "Benutzername darf nur aus Buchstaben (A–Z, a–z), Ziffern oder Unterstrich bestehen (3–32 Zeichen).",
    ERR_USERNAME_TAKEN: "Dieser Benutzername ist schon vergeben. Wähle einen anderen.",
    ERR_RATE_LIMITED: "Zu viele Versuche. Warte einen Moment und versuche es dann erneut.",
    ERR_INVITES_DISABLED: "Registrierungen sind derzeit vom Admin deaktiviert.",
    ERR_INVITE_NOT_FOUND: "Einladungscode nicht gefunden.",
    ERR_INVITE_DISABLED: "Diese Einladung wurde deaktiviert.",
    ERR_INVITE_EXPIRED: "Diese Einladung ist abgelaufen.",
    ERR_INVITE_EXHAUSTED: "Diese Einladung wurde bereits aufgebraucht.",
    ERR_DM_SELF: "Du kannst dir keine DM an dich selbst schicken.",
    ERR_DM_STRANGERS_DISABLED: "Dieser Benutzer akzeptiert keine DMs von Fremden.",
    ERR_NO_PENDING_DM: "Keine offene DM-Anfrage gefunden.",
    ERR_FRIEND_SELF: "Du kannst dich nicht selbst als Freund hinzufügen.",
    ERR_FRIEND_SELF_ACCEPT: "Du kannst deine eigene Freundschaftsanfrage nicht annehmen.",
    ERR_FRIEND_BAD_TRANSITION: "Ungültiger Freundschaftsstatus-Wechsel.",
    ERR_NOT_MEMBER: "Du bist kein Mitglied dieser Unterhaltung.",
    ERR_DEVICE_NOT_OWNED: "Dieses Gerät gehört nicht zu deinem Account.",
    ERR_RECIPIENT_NOT_MEMBER: "Ein Empfängergerät gehört keinem Mitglied dieser Unterhaltung.",
    ERR_KEY_VERSION_INVALID: "Diese Schlüsselversion der Unterhaltung gibt es nicht.",
    ERR_KEY_VERSION_STALE: "Die Unterhaltung hat einen neueren Schlüssel. Sende die Nachricht noch einmal.",
    ERR_KEY_BUNDLE_INVALID: "Die gesendeten Schlüssel der Unterhaltung waren fehlerhaft.",
    ERR_DEVICE_APPROVAL_INVALID:
      "Ein Gerät kann nur einmal und nur von einem anderen signierenden Gerät desselben Kontos bestätigt werden.",
    ERR_CIPHERTEXT_UNBOUND:
      "Diese Nachricht wurde nicht im aktuellen Format versiegelt. Aktualisiere die App und sende sie erneut.",
    ERR_MESSAGE_DELETED: "Diese Nachricht wurde bereits gelöscht.",
    ERR_DELETE_FORBIDDEN: "Du darfst diese Nachricht nicht löschen.",
    ERR_EDIT_NOT_SENDER: "Nur der Absender kann diese Nachricht bearbeiten.",
    ERR_EDIT_WINDOW_EXPIRED: "Das 24-Stunden-Bearbeitungsfenster ist abgelaufen.",
    ERR_REPLY_NOT_FOUND: "Die Nachricht, auf die du antwortest, ist nicht in dieser Unterhaltung.",
    ERR_REACTION_LIMIT:
      "Du hast so viele verschiedene Reaktionen auf diese Nachricht gesetzt, wie eine Person darf.",
    ERR_AUDIT_METADATA_INVALID: "Die Details des Protokolleintrags sind fehlerhaft.",
    ERR_BAD_REQUEST: "Die Anfrage war unvollständig oder fehlerhaft.",
    ERR_METHOD_NOT_ALLOWED: "Diese Art von Anfrage ist nicht erlaubt.",
    ERR_NOT_CONFIGURED: "Dieser Dienst ist auf dem Server nicht eingerichtet.",
    ERR_BACKEND: "Der Server konnte die Anfrage nicht ausführen.",
    ERR_PREVIEW_ADDRESS_REFUSED: "Für diese Adresse wird keine Vorschau erstellt.",
  },
  // What shows before any signed-in page has loaded: the crash views and the update banner.
  // The signed-in pages' texts (signedIn.ts) load with those pages.
  app: { ...crash.de, ...update.de },
};
