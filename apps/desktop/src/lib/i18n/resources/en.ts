import { device } from "./auth/device";
import { signIn } from "./auth/signIn";
import { crash } from "./app/crash";
import { update } from "./app/update";
import { common } from "./common";
import type { SignedInTexts } from "./signedIn";

// English texts of the start bundle. Each section lives in a file of its own beside its German
// texts; the error texts stay here, one per code the backend raises.

export const en = {
  common: common.en,
  auth: { ...signIn.en, ...device.en },
  errors: {
    generic: "Something went wrong.",
    ERR_NOT_AUTH: "You are not signed in.",
    ERR_ADMIN_ONLY: "Only administrators can do this.",
    ERR_NOT_OWNER: "You can change only what is yours.",
    ERR_READ_ONLY_COLUMN: "This value cannot be changed.",
    ERR_USER_NOT_FOUND: "User not found.",
    ERR_INVITE_CODE_REQUIRED: "Invite code is required.",
    ERR_USERNAME_INVALID: "Username must be letters (A–Z, a–z), digits, or underscore, 3–32 chars.",
    ERR_USERNAME_TAKEN: "This username is already taken. Choose another one.",
    ERR_RATE_LIMITED: "Too many attempts. Wait a moment, then try again.",
    ERR_INVITES_DISABLED: "Signups are currently disabled by the admin.",
    ERR_INVITE_NOT_FOUND: "Invite code not found.",
    ERR_INVITE_DISABLED: "This invite has been disabled.",
    ERR_INVITE_EXPIRED: "This invite has expired.",
    ERR_INVITE_EXHAUSTED: "This invite has already been used up.",
    ERR_DM_SELF: "You cannot DM yourself.",
    ERR_DM_STRANGERS_DISABLED: "This user does not accept DMs from strangers.",
    ERR_NO_PENDING_DM: "No pending DM request found.",
    ERR_FRIEND_SELF: "You cannot add yourself as a friend.",
    ERR_FRIEND_SELF_ACCEPT: "You cannot accept your own friend request.",
    ERR_FRIEND_BAD_TRANSITION: "Invalid friendship state transition.",
    ERR_NOT_MEMBER: "You are not a member of this conversation.",
    ERR_DEVICE_NOT_OWNED: "This device does not belong to your account.",
    ERR_RECIPIENT_NOT_MEMBER: "A recipient device belongs to no member of this conversation.",
    ERR_KEY_VERSION_INVALID: "This key version of the conversation does not exist.",
    ERR_KEY_VERSION_STALE: "The conversation has a newer key. Send the message again.",
    ERR_KEY_BUNDLE_INVALID: "The conversation keys sent were malformed.",
    ERR_DEVICE_APPROVAL_INVALID:
      "Only another signing device of the same account can approve a device, once.",
    ERR_CIPHERTEXT_UNBOUND:
      "This message was not sealed in the current format. Update the app and send it again.",
    ERR_MESSAGE_DELETED: "This message was already deleted.",
    ERR_DELETE_FORBIDDEN: "You are not allowed to delete this message.",
    ERR_EDIT_NOT_SENDER: "Only the sender can edit this message.",
    ERR_EDIT_WINDOW_EXPIRED: "The 24-hour edit window has passed.",
    ERR_REPLY_NOT_FOUND: "The message you replied to is not in this conversation.",
    ERR_REACTION_LIMIT: "You have left as many different reactions on this message as one person may.",
    ERR_AUDIT_METADATA_INVALID: "The details of the audit entry are malformed.",
    ERR_BAD_REQUEST: "The request was incomplete or malformed.",
    ERR_METHOD_NOT_ALLOWED: "This kind of request is not allowed.",
    ERR_NOT_CONFIGURED: "This service is not set up on the server.",
    ERR_BACKEND: "The server could not complete the request.",
    ERR_PREVIEW_ADDRESS_REFUSED: "No preview is made for this address.",
  },
  // What shows before any signed-in page has loaded: the crash views and the update banner.
  // The signed-in pages' texts (signedIn.ts) load with those pages.
  app: { ...crash.en, ...update.en },
};

/** The tables of the start bundle, the same in every language. */
export type StartResources = typeof en;

/** Every table, once the signed-in pages' texts are in: what the translator's keys are checked against. */
export type Resources = Omit<StartResources, "app"> & { app: StartResources["app"] & SignedInTexts };

/** The codes that have an error text. */
export type ErrorCode = Exclude<keyof StartResources["errors"], "generic">;
