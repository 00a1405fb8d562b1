import { useState } from "react";
import { useTranslation } from "react-i18next";
import { verifyEmailCode } from "../../lib/account/auth";
import { loadBackendClient } from "../../lib/backend/backendClient";
import { describeError } from "../../lib/i18n/errors";
import { Spinner } from "../../components/ui/Spinner";

export const codeLength = 6;

/**
 * Keeps only the digits of the input, at most six. The field has no maxLength, since the browser
 * would cut a pasted "Code: 654321" to its first six characters before the digits are taken.
 */
export function sanitiseCode(input: string): string {
  return input.replace(/\D/g, "").slice(0, codeLength);
}

/** The six-digit code for the address the code went to (not the current field value). */
export function CodeBox({ email }: { email: string }) {
  const { t } = useTranslation(["auth", "errors"]);
  const [code, setCode] = useState("");
  const [verifying, setVerifying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const canVerify = code.length === codeLength && !verifying;

  const verify = async () => {
    if (!canVerify) return;
    setVerifying(true);
    setError(null);
    try {
      await verifyEmailCode(await loadBackendClient(), email, code);
    } catch (err) {
      setError(describeError(t, err));
    }
    setVerifying(false);
  };

  return (
    <div className="mt-4 rounded-xl border border-line bg-surface-2 p-4">
      <label htmlFor="otp" className="block text-xs font-semibold uppercase tracking-wide text-fg-muted">
        {t("otp_label")}
      </label>
      <input
        id="otp"
        autoFocus
        value={code}
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder={t("otp_placeholder")}
        onChange={(event) => setCode(sanitiseCode(event.target.value))}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            void verify();
          }
        }}
        className="mt-2 w-full rounded-lg border border-line bg-surface-3 px-3 py-2.5 text-center font-mono text-xl tracking-[0.5em] text-fg focus:outline-none focus:ring-2 focus:ring-accent/40"
      />
      <p className="mt-2 text-xs text-fg-muted">{t("otp_hint")}</p>
      {error ? (
        <p role="alert" className="mt-2 text-sm text-rose-500">
          {error}
        </p>
      ) : null}
      <button
        type="button"
        disabled={!canVerify}
        onClick={() => void verify()}
        className="mt-3 flex w-full items-center justify-center gap-2 rounded-lg bg-accent px-4 py-2.5 text-sm font-semibold text-accent-fg hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-50"
      >
        {verifying ? <Spinner className="h-4 w-4" /> : null}
        {verifying ? t("otp_cta_loading") : t("otp_cta")}
      </button>
    </div>
  );
}
