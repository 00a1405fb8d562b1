import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { presenceDotClass, statusMessageLimit } from "../lib/people/presence";
import { presenceStates, updateProfile, type PresenceState } from "../lib/account/profiles";
import { supabaseClient } from "../lib/backend/supabaseClient";
import { useAuth } from "../providers/AuthProvider";
import { Avatar } from "./ui/Avatar";
import { IconChevronDown } from "./ui/icons";

/** The own avatar, name and presence menu; everything shown comes from the profile. */
export function PresencePicker() {
  const { t } = useTranslation("app");
  const { profile, refreshProfile } = useAuth();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const current: PresenceState = profile?.presenceState ?? "offline";
  const storedMessage = profile?.statusMessage ?? "";
  const [draft, setDraft] = useState(storedMessage);

  useEffect(() => setDraft(storedMessage), [storedMessage]);

  const subtitle =
    current === "offline" ? t("presence.offline") : storedMessage.trim() || t(`presence.${current}`);

  const choose = async (state: PresenceState) => {
    if (busy || state === current) {
      setOpen(false);
      return;
    }
    setBusy(true);
    try {
      await updateProfile(supabaseClient, { presenceState: state });
      await refreshProfile();
    } catch (err) {
      console.error("updatePresence failed", err);
    }
    setBusy(false);
    setOpen(false);
  };

  const saveMessage = async () => {
    const value = draft.trim().slice(0, statusMessageLimit);
    if (value === storedMessage) return;
    setBusy(true);
    try {
      await updateProfile(supabaseClient, { statusMessage: value.length > 0 ? value : null });
      await refreshProfile();
    } catch (err) {
      console.error("updateStatusMessage failed", err);
    }
    setBusy(false);
  };

  return (
    <div className="relative w-full">
      {open ? (
        <div className="absolute bottom-full left-0 mb-2 w-full rounded-xl border border-line bg-surface-3 p-2 shadow-xl">
          <input
            value={draft}
            maxLength={statusMessageLimit}
            placeholder={t("presence.status_placeholder")}
            onChange={(event) => setDraft(event.target.value.slice(0, statusMessageLimit))}
            onBlur={() => void saveMessage()}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                void saveMessage();
                setOpen(false);
              } else if (event.key === "Escape") {
                setDraft(storedMessage);
                setOpen(false);
              }
            }}
            className="mb-1 w-full rounded-lg border border-line bg-surface-2 px-2.5 py-1.5 text-sm text-fg placeholder:text-fg-muted focus:outline-none focus:ring-2 focus:ring-accent/40"
          />
          <div role="radiogroup">
            {presenceStates.map((state) => (
              <button
                key={state}
                type="button"
                role="radio"
                aria-checked={state === current}
                disabled={busy}
                onClick={() => void choose(state)}
                className="flex w-full items-center gap-2.5 rounded-md px-2.5 py-1.5 text-sm text-fg hover:bg-surface-2 disabled:opacity-50"
              >
                <span className={`h-2.5 w-2.5 rounded-full ${presenceDotClass[state]}`} />
                <span className="flex-1 text-left">{t(`presence.${state}`)}</span>
                {state === current ? <span className="text-accent">●</span> : null}
              </button>
            ))}
          </div>
        </div>
      ) : null}
      <button
        type="button"
        onClick={() => setOpen((v) => !v)}
        aria-expanded={open}
        className="flex w-full items-center gap-3 rounded-xl px-2 py-2 text-left hover:bg-surface-2"
      >
        <span className="relative">
          <Avatar url={profile?.avatarUrl ?? null} displayName={profile?.displayName || profile?.username} />
          <span
            className={`absolute bottom-0 right-0 h-3 w-3 rounded-full ring-2 ring-surface-2 ${presenceDotClass[current]}`}
          />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm font-semibold text-fg">{profile?.displayName ?? "—"}</span>
          <span className="block truncate text-xs text-fg-muted">{subtitle}</span>
        </span>
        <IconChevronDown
          className={`h-4 w-4 text-fg-muted transition-transform ${open ? "rotate-180" : ""}`}
        />
      </button>
    </div>
  );
}
