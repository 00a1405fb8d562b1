import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Navigate } from "react-router-dom";
import { LanguageSwitch } from "../../components/LanguageSwitch";
import { Logo } from "../../components/ui/Logo";
import { Spinner } from "../../components/ui/Spinner";
import { IconArrowRight } from "../../components/ui/icons";
import { signInWithEmail, signUpWithEmail, usernamePattern } from "../../lib/account/auth";
import { backendConfig, devMailUrl, devStudioUrl, prefilledInviteCode } from "../../lib/backend/config";
import { loadBackendClient } from "../../lib/backend/backendClient";
import { describeError } from "../../lib/i18n/errors";
import { currentLanguage, isSupportedLocale } from "../../lib/i18n";
import { useAuth } from "../../providers/AuthProvider";
import { BrandPanel } from "./BrandPanel";
import { CodeBox } from "./CodeBox";

type Mode = "signup" | "login";
type Ui =
  | { kind: "idle" }
  | { kind: "sending" }
  | { kind: "sent"; email: string }
  | { kind: "error"; message: string };

const fieldClass =
  "mt-1.5 w-full rounded-lg border border-line bg-surface-3 px-3 py-2.5 text-sm text-fg placeholder:text-fg-muted/70 focus:outline-none focus:ring-2 focus:ring-accent/40";
const labelClass = "block text-xs font-semibold uppercase tracking-wide text-fg-muted";

/** The hint's "Inbucket" becomes a link to the development stack's mail catcher. */
function SentHint({ text }: { text: string }) {
  const at = text.indexOf("Inbucket");
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <a href={devMailUrl} target="_blank" rel="noreferrer noopener" className="underline">
        Inbucket
      </a>
      {text.slice(at + "Inbucket".length)}
    </>
  );
}

export function AuthPage() {
  const { t, i18n } = useTranslation(["auth", "common", "errors"]);
  const { session } = useAuth();
  const [mode, setMode] = useState<Mode>("signup");
  const [email, setEmail] = useState("");
  const [username, setUsername] = useState("");
  const [inviteCode, setInviteCode] = useState(prefilledInviteCode);
  const [ui, setUi] = useState<Ui>({ kind: "idle" });

  if (session) return <Navigate to="/chats" replace />;

  const usernameValid = usernamePattern.test(username);
  const sending = ui.kind === "sending";

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    setUi({ kind: "sending" });
    try {
      if (mode === "signup") {
        const language = currentLanguage(i18n);
        await signUpWithEmail(await loadBackendClient(), {
          email,
          username,
          inviteCode,
          redirectTo: backendConfig.authRedirectUrl,
          locale: isSupportedLocale(language) ? language : undefined,
        });
      } else {
        await signInWithEmail(await loadBackendClient(), email, backendConfig.authRedirectUrl);
      }
      setUi({ kind: "sent", email });
    } catch (err) {
      setUi({ kind: "error", message: describeError(t, err) });
    }
  };

  const tabs: Mode[] = ["signup", "login"];
  return (
    <div className="relative flex min-h-screen bg-surface">
      <div
        aria-hidden="true"
        className="pointer-events-none absolute inset-0 hidden overflow-hidden dark:block"
      >
        <div className="bg-grid absolute inset-0 opacity-[0.12]" />
        <div className="absolute -left-32 -top-32 h-[520px] w-[520px] rounded-full bg-accent/25 blur-3xl" />
        <div className="absolute -right-24 top-1/3 h-[480px] w-[480px] rounded-full bg-fuchsia-500/15 blur-3xl" />
        <div className="absolute -bottom-32 left-1/3 h-[440px] w-[440px] rounded-full bg-indigo-500/15 blur-3xl" />
        <div className="absolute inset-0 bg-[radial-gradient(ellipse_at_center,transparent_40%,rgba(0,0,0,0.55)_100%)]" />
      </div>
      <BrandPanel />
      {/* No backdrop blur: behind the panel lies the flat page colour, or in the dark theme soft
          light and a faint grid under the panel's 80 % cover. Blurred, it drew the same (within 2
          of 255 per channel) and held a layer and its copies in memory while the page sat. */}
      <section className="relative flex w-full flex-col bg-surface/80 px-6 py-8 lg:w-[480px] lg:min-w-[440px] lg:max-w-[520px] lg:border-l lg:border-line lg:px-10">
        <div className="flex items-center justify-between lg:hidden">
          <span className="flex items-center gap-2">
            <Logo className="h-7 w-7" />
            <span className="font-display font-semibold text-fg">Quorvin</span>
          </span>
          <LanguageSwitch />
        </div>
        <div className="hidden justify-end lg:flex">
          <LanguageSwitch />
        </div>

        <div className="mx-auto flex w-full max-w-sm flex-1 flex-col justify-center py-10">
          <h2 className="font-display text-2xl font-semibold text-fg">{t(`${mode}.title`)}</h2>
          <p className="mt-1 text-sm text-fg-muted">{t(`${mode}.subtitle`)}</p>

          <div
            role="tablist"
            aria-label="Authentication mode"
            className="relative mt-6 grid grid-cols-2 rounded-lg border border-line bg-surface-2 p-1"
          >
            <span
              aria-hidden="true"
              className={`absolute inset-y-1 left-1 w-[calc(50%-0.25rem)] rounded-md bg-surface-3 shadow-sm transition-transform duration-200 ${
                mode === "login" ? "translate-x-full" : ""
              }`}
            />
            {tabs.map((tab) => (
              <button
                key={tab}
                type="button"
                role="tab"
                aria-selected={mode === tab}
                onClick={() => setMode(tab)}
                className={`relative z-10 rounded-md py-1.5 text-sm font-medium ${mode === tab ? "text-fg" : "text-fg-muted"}`}
              >
                {t(tab === "signup" ? "tab_signup" : "tab_login")}
              </button>
            ))}
          </div>

          <form noValidate onSubmit={(event) => void submit(event)} className="mt-6 space-y-4">
            <div>
              <label htmlFor="email" className={labelClass}>
                {t("fields.email")}
              </label>
              <input
                id="email"
                type="email"
                autoComplete="email"
                value={email}
                placeholder={t("fields.email_placeholder")}
                onChange={(event) => setEmail(event.target.value)}
                className={fieldClass}
              />
            </div>
            {mode === "signup" ? (
              <>
                <div>
                  <label htmlFor="username" className={labelClass}>
                    {t("fields.username")}
                  </label>
                  <input
                    id="username"
                    autoComplete="username"
                    autoCapitalize="none"
                    autoCorrect="off"
                    spellCheck={false}
                    value={username}
                    placeholder={t("fields.username_placeholder")}
                    onChange={(event) => setUsername(event.target.value)}
                    className={fieldClass}
                  />
                  <p
                    className={`mt-1.5 text-xs ${username.length > 0 && !usernameValid ? "text-rose-500" : "text-fg-muted"}`}
                  >
                    {username.length > 0 && !usernameValid
                      ? t("fields.username_invalid")
                      : t("fields.username_hint")}
                  </p>
                </div>
                <div>
                  <label htmlFor="invite" className={labelClass}>
                    {t("fields.invite_code")}
                  </label>
                  <input
                    id="invite"
                    autoCapitalize="characters"
                    autoCorrect="off"
                    spellCheck={false}
                    value={inviteCode}
                    onChange={(event) => setInviteCode(event.target.value)}
                    className={`${fieldClass} font-mono`}
                  />
                  <p className="mt-1.5 text-xs text-fg-muted">{t("fields.invite_hint")}</p>
                </div>
              </>
            ) : null}
            <button
              type="submit"
              disabled={sending}
              className="flex w-full items-center justify-center gap-2 rounded-lg bg-accent px-4 py-2.5 text-sm font-semibold text-accent-fg shadow-sm hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-60"
            >
              {sending ? <Spinner className="h-4 w-4" /> : null}
              {sending ? t(`${mode}.cta_sending`) : t(`${mode}.cta`)}
              {sending ? null : <IconArrowRight className="h-4 w-4" />}
            </button>
          </form>

          {ui.kind === "sent" ? (
            <div
              role="status"
              className="mt-4 rounded-lg border border-emerald-500/40 bg-emerald-500/10 p-3 text-sm text-emerald-700 dark:text-emerald-300"
            >
              <p className="font-medium">{t("sent_banner", { email: ui.email })}</p>
              <p className="mt-1 text-xs">
                <SentHint text={t("sent_banner_hint")} />
              </p>
            </div>
          ) : null}
          {ui.kind === "error" ? (
            <div
              role="alert"
              className="mt-4 rounded-lg border border-rose-500/40 bg-rose-500/10 p-3 text-sm text-rose-600 dark:text-rose-300"
            >
              {ui.message}
            </div>
          ) : null}
          {ui.kind === "sent" ? <CodeBox key={ui.email} email={ui.email} /> : null}

          <p className="mt-6 text-sm text-fg-muted">
            {t(mode === "signup" ? "footer_signup_prompt" : "footer_login_prompt")}{" "}
            <button
              type="button"
              onClick={() => setMode(mode === "signup" ? "login" : "signup")}
              className="font-semibold text-accent hover:underline"
            >
              {t(mode === "signup" ? "footer_switch_to_login" : "footer_switch_to_signup")}
            </button>
            {" · "}
            <a href={devStudioUrl} target="_blank" rel="noreferrer noopener" className="hover:underline">
              {t("footer_studio")}
              {" ↗\uFE0E"}
            </a>
          </p>
          <p className="mt-3 text-xs text-fg-muted">{t("legal_note")}</p>
        </div>
      </section>
    </div>
  );
}
