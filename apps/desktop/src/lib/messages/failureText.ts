import { awaitingKeyText, noRecipientsText } from "../keys/convKeys";
import { describeError, extractErrorCode, type Translate } from "../i18n/errors";

// The page's own failure texts of sending and loading, and the one rule by which any failure of
// messaging becomes a text on screen: a backend code's text, else ours for a failure we know, else
// the failure's own message.

export const privateKeyMissingText = "private key not loaded";
export const sendFailedText = "send failed";
export const attachmentTooLargeText = "attachment exceeds max size (10 MB)";
export const loadFailedText = "failed to load messages";
export const messageTooLargeText = "message too large";
export const messageTooLongText = "message too long";
export const sendNotAllowedText = "sending not allowed";

/** The longest text the composer sends, in characters: what a receiver reads of one. */
export { messageTextMaxChars as messageTextLimit } from "./payloadLimits";

type FailureKey =
  | "send_errors.private_key_missing"
  | "send_errors.send_failed"
  | "send_errors.attachment_too_large"
  | "send_errors.load_failed"
  | "send_errors.too_large"
  | "send_errors.too_long"
  | "send_errors.not_allowed"
  | "send_errors.awaiting_key"
  | "send_errors.no_recipients"
  | "send_errors.offline";

const known: ReadonlyMap<string, FailureKey> = new Map([
  [privateKeyMissingText, "send_errors.private_key_missing"],
  [sendFailedText, "send_errors.send_failed"],
  [attachmentTooLargeText, "send_errors.attachment_too_large"],
  [loadFailedText, "send_errors.load_failed"],
  [messageTooLargeText, "send_errors.too_large"],
  [messageTooLongText, "send_errors.too_long"],
  [sendNotAllowedText, "send_errors.not_allowed"],
  [awaitingKeyText, "send_errors.awaiting_key"],
  [noRecipientsText, "send_errors.no_recipients"],
]);

// What browsers and the backend library say when a request never reached the server.
const unreachable = /Failed to fetch|NetworkError|fetch failed|Load failed|network error/i;

/** The message of a failure: an error's, a backend record's, or the text itself. */
export function failureMessage(error: unknown): string | null {
  if (typeof error === "string") return error;
  if (
    typeof error === "object" &&
    error !== null &&
    typeof (error as { message?: unknown }).message === "string"
  ) {
    return (error as { message: string }).message;
  }
  return null;
}

const codeOf = (error: unknown): string =>
  typeof error === "object" && error !== null && typeof (error as { code?: unknown }).code === "string"
    ? (error as { code: string }).code
    : "";

// SQLSTATE classes that no retry changes: data exceptions, constraint violations, access rules.
const refusingClasses = new Set(["22", "23", "42"]);

/**
 * Whether the backend refused the message itself (it would refuse it again), as opposed to a send
 * that did not get through: no connection, a server that failed, a session being renewed.
 */
export function isRefusedSend(error: unknown): boolean {
  const code = codeOf(error);
  if (/^[0-9A-Z]{5}$/.test(code) && refusingClasses.has(code.slice(0, 2))) return true;
  return /payload too large/i.test(failureMessage(error) ?? "");
}

/** What a refusal is kept as: our own text where the backend's says nothing to a user. */
export function refusalText(error: unknown): string {
  const code = codeOf(error);
  const message = failureMessage(error) ?? "";
  if (extractErrorCode(error)) return message;
  if (code === "23514" || /payload too large/i.test(message)) return messageTooLargeText;
  if (code === "42501") return sendNotAllowedText;
  return message || sendFailedText;
}

export type FailureTranslate = Translate & ((key: `app:${FailureKey}`) => string);

export function describeMessagingFailure(t: FailureTranslate, error: unknown): string {
  if (extractErrorCode(error)) return describeError(t, error);
  const message = failureMessage(error);
  if (message !== null) {
    const key = known.get(message);
    if (key) return t(`app:${key}`);
    if (unreachable.test(message)) return t("app:send_errors.offline");
    if (message !== "") return message;
  }
  return describeError(t, error);
}
