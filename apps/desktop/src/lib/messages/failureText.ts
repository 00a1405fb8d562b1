import { awaitingKeyText, noRecipientsText } from "../keys/convKeys";
import { describeError, extractErrorCode, type Translate } from "../i18n/errors";

// The page's own failure texts of sending and loading, and the one rule by which any failure of
// messaging becomes a text on screen: a backend code's text, else ours for a failure we know, else
// the failure's own message.

export const privateKeyMissingText = "private key not loaded";
export const sendFailedText = "send failed";
export const attachmentTooLargeText = "attachment exceeds max size (10 MB)";
export const loadFailedText = "failed to load messages";

type FailureKey =
  | "send_errors.private_key_missing"
  | "send_errors.send_failed"
  | "send_errors.attachment_too_large"
  | "send_errors.load_failed"
  | "send_errors.awaiting_key"
  | "send_errors.no_recipients"
  | "send_errors.offline";

const known: ReadonlyMap<string, FailureKey> = new Map([
  [privateKeyMissingText, "send_errors.private_key_missing"],
  [sendFailedText, "send_errors.send_failed"],
  [attachmentTooLargeText, "send_errors.attachment_too_large"],
  [loadFailedText, "send_errors.load_failed"],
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
