import { bilingual } from "../../texts";

// Approving a new device on another of the user's devices, the wait on the new one, the notices
// of a conversation when a member's devices change, and a call refused for want of its key.

export const deviceTrust = bilingual({
  en: {
    device_trust: {
      approval_title: "A new device wants to read your chats",
      approval_body:
        "“{{name}}” ({{platform}}) was registered for your account. Approve it only if you set it up yourself and it shows the same code.",
      approval_code: "Code: {{code}}",
      approve: "Approve",
      decline: "Not me",
      approve_failed: "The device could not be approved: {{message}}",
      pending_title: "Waiting for approval",
      pending_body:
        "Open Quorvin on one of your other devices and approve this one there. Until then it cannot read your conversations.",
      notices_label: "Changes to members' devices",
      notice_added: "{{user}} has a new device: “{{device}}” ({{platform}}).",
      notice_unverified:
        "A new device of {{user}} could not be verified: “{{device}}” ({{platform}}). It receives no keys and reads nothing.",
      notice_dismiss: "Got it",
      call_no_key:
        "this device does not have the conversation's key yet, so the call could not be encrypted. Try again in a moment.",
      call_unsupported: "this browser cannot encrypt calls, and calls never go on unencrypted.",
      call_encryption_failed: "its encryption could not be switched on, and calls never go on unencrypted.",
    },
  },
  de: {
    device_trust: {
      approval_title: "Ein neues Gerät möchte deine Chats lesen",
      approval_body:
        "„{{name}}“ ({{platform}}) wurde für dein Konto registriert. Bestätige es nur, wenn du es selbst eingerichtet hast und es denselben Code zeigt.",
      approval_code: "Code: {{code}}",
      approve: "Bestätigen",
      decline: "Nicht ich",
      approve_failed: "Das Gerät konnte nicht bestätigt werden: {{message}}",
      pending_title: "Warte auf Bestätigung",
      pending_body:
        "Öffne Quorvin auf einem deiner anderen Geräte und bestätige dieses dort. Bis dahin kann es deine Unterhaltungen nicht lesen.",
      notices_label: "Änderungen an den Geräten der Mitglieder",
      notice_added: "{{user}} hat ein neues Gerät: „{{device}}“ ({{platform}}).",
      notice_unverified:
        "Ein neues Gerät von {{user}} ließ sich nicht überprüfen: „{{device}}“ ({{platform}}). Es bekommt keine Schlüssel und liest nichts.",
      notice_dismiss: "Verstanden",
      call_no_key:
        "Dieses Gerät hat den Schlüssel der Unterhaltung noch nicht, der Anruf ließe sich nicht verschlüsseln. Versuche es gleich noch einmal.",
      call_unsupported:
        "Dieser Browser kann Anrufe nicht verschlüsseln, und unverschlüsselt gibt es keine Anrufe.",
      call_encryption_failed:
        "Seine Verschlüsselung ließ sich nicht einschalten, und unverschlüsselt gibt es keine Anrufe.",
    },
  },
});
