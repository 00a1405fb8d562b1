import type { ReactNode } from "react";
import { Spinner } from "./Spinner";

// The pieces the set-up and backup forms share.

export const fieldClass =
  "mt-1.5 w-full rounded-lg border border-line bg-surface-3 px-3 py-2.5 text-sm text-fg placeholder:text-fg-muted/70 focus:outline-none focus:ring-2 focus:ring-accent/40";
export const labelClass = "block text-xs font-semibold uppercase tracking-wide text-fg-muted";

/** The full-width submit button; while busy it shows a spinner and the busy label. */
export function SubmitButton({
  busy,
  disabled,
  label,
  busyLabel,
}: {
  busy: boolean;
  disabled: boolean;
  label: string;
  busyLabel: string;
}) {
  return (
    <button
      type="submit"
      disabled={disabled}
      className="flex w-full items-center justify-center gap-2 rounded-lg bg-accent px-4 py-2.5 text-sm font-semibold text-accent-fg hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-50"
    >
      {busy ? <Spinner className="h-4 w-4" /> : null}
      {busy ? busyLabel : label}
    </button>
  );
}

/** A failure under a form; nothing when there is none. */
export function FormAlert({ children }: { children: ReactNode }) {
  if (!children) return null;
  return (
    <p
      role="alert"
      className="rounded-lg border border-rose-500/40 bg-rose-500/10 p-3 text-sm text-rose-600 dark:text-rose-300"
    >
      {children}
    </p>
  );
}
