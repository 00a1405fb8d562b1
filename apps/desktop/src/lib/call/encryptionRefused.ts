import i18next from "i18next";

// What a call says when it will not start: its media could not be encrypted.

export type CallEncryptionProblem = "call_no_key" | "call_unsupported" | "call_encryption_failed";

/**
 * A join refused because its media could not be encrypted: a call never goes on in the clear.
 * The message is the text the user reads.
 */
export class CallEncryptionRefused extends Error {
  constructor(readonly problem: CallEncryptionProblem) {
    super(i18next.t(`app:device_trust.${problem}`));
    this.name = "CallEncryptionRefused";
  }
}
