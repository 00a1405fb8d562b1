// The one rule by which a failed operation becomes a text on screen.
import { en, type ErrorCode } from "./resources/en";

const codePattern = /ERR_[A-Z0-9_]+/;
const recordFields = ["code", "message", "details", "hint"] as const;

function firstCode(text: string): string | null {
  const match = codePattern.exec(text);
  return match ? match[0] : null;
}

function codeInRecord(record: Record<string, unknown>): string | null {
  for (const field of recordFields) {
    const value = record[field];
    if (typeof value === "string") {
      const code = firstCode(value);
      if (code) return code;
    }
  }
  return null;
}

/** The first ERR_ code in an error text, an error's message or a backend error record. */
export function extractErrorCode(error: unknown): string | null {
  if (error === null || error === undefined || error === "" || error === false) return null;
  if (typeof error === "string") return firstCode(error);
  if (error instanceof Error) {
    // The REST library wraps its error record in an Error; its fields are still the record's.
    if (error.name === "PostgrestError") return codeInRecord(error as unknown as Record<string, unknown>);
    return firstCode(error.message);
  }
  if (typeof error === "object") return codeInRecord(error as Record<string, unknown>);
  return null;
}

export type ErrorTextKey = "errors:generic" | `errors:${ErrorCode}`;

/** A translator that knows the "errors" namespace (useTranslation([..., "errors"]) gives one). */
export type Translate = (key: ErrorTextKey) => string;

export function isKnownErrorCode(code: string): code is ErrorCode {
  return code !== "generic" && Object.prototype.hasOwnProperty.call(en.errors, code);
}

/** The localised text of the error's code (generic for a code without text), else its message. */
export function describeError(t: Translate, error: unknown): string {
  const code = extractErrorCode(error);
  if (code) return isKnownErrorCode(code) ? t(`errors:${code}`) : t("errors:generic");
  if (error instanceof Error && error.message.length > 0) return error.message;
  return t("errors:generic");
}
