import { beforeAll, describe, expect, it } from "vitest";
import { describeError, extractErrorCode } from "./errors";
import { i18next, initI18n } from "./index";

class PostgrestLikeError extends Error {
  details: string;
  hint: string;
  code: string;
  constructor(message: string, details: string) {
    super(message);
    this.name = "PostgrestError";
    this.details = details;
    this.hint = "";
    this.code = "P0001";
  }
}

describe("extractErrorCode", () => {
  it.each([
    ["null", null, null],
    ["undefined", undefined, null],
    ["empty text", "", null],
    ["false", false, null],
    ["a number", 42, null],
    ["text with a code", "failed: ERR_INVITE_NOT_FOUND (x)", "ERR_INVITE_NOT_FOUND"],
    ["first of two codes in one text", "ERR_DM_SELF then ERR_FRIEND_SELF", "ERR_DM_SELF"],
    ["longest run of code characters", "ERR_EDIT_WINDOW_EXPIRED2x", "ERR_EDIT_WINDOW_EXPIRED2"],
    ["lower-case is no code", "err_invite_expired", null],
    [
      "record: numeric code, message starting with the code",
      { code: "P0001", message: "ERR_INVITE_EXPIRED: the invite ran out" },
      "ERR_INVITE_EXPIRED",
    ],
    [
      "record: code only in details",
      { code: "P0001", message: "denied", details: "ERR_NOT_AUTH" },
      "ERR_NOT_AUTH",
    ],
    ["record: code only in hint", { message: "x", details: null, hint: "ERR_DM_SELF" }, "ERR_DM_SELF"],
    ["record: code field wins over message", { code: "ERR_A", message: "ERR_B" }, "ERR_A"],
    ["record: non-text fields skipped", { code: 23505, message: { x: "ERR_X" }, details: "ERR_Y" }, "ERR_Y"],
    [
      "error object: only its message counts",
      Object.assign(new Error("denied"), { details: "ERR_NOT_AUTH" }),
      null,
    ],
    ["error object with code in message", new Error("ERR_USERNAME_INVALID"), "ERR_USERNAME_INVALID"],
    [
      "REST error keeps its record fields",
      new PostgrestLikeError("denied", "ERR_DELETE_FORBIDDEN"),
      "ERR_DELETE_FORBIDDEN",
    ],
  ])("%s", (_name, input, expected) => {
    expect(extractErrorCode(input)).toBe(expected);
  });
});

describe("describeError", () => {
  beforeAll(async () => {
    await initI18n("en");
  });

  it.each([
    ["en", { message: "ERR_INVITE_NOT_FOUND: no such code" }, "Invite code not found."],
    ["de", { message: "ERR_INVITE_NOT_FOUND: no such code" }, "Einladungscode nicht gefunden."],
    ["en", "ERR_SOMETHING_NEW", "Something went wrong."],
    ["de", "ERR_SOMETHING_NEW", "Etwas ist schiefgelaufen."],
    ["en", new Error("Email rate limit exceeded"), "Email rate limit exceeded"],
    ["de", new Error("Email rate limit exceeded"), "Email rate limit exceeded"],
    ["en", { message: "plain record" }, "Something went wrong."],
    ["en", 17, "Something went wrong."],
  ])("in %s: %j shows %s", async (language, error, expected) => {
    await i18next.changeLanguage(language);
    expect(describeError(i18next.t, error)).toBe(expected);
  });
});
