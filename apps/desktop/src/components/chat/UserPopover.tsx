import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { usePeerPresence } from "../../hooks/usePeerPresence";
import { presenceDotClass } from "../../lib/people/presence";
import {
  handleToCopy,
  popoverPosition,
  shownPresence,
  type PopoverProfile,
} from "../../lib/people/userPopover";
import { ownAvatarUrl } from "../../lib/account/avatar";
import { revealHidden } from "../../lib/ui/hiddenCharacters";
import { Avatar } from "../ui/Avatar";
import { Revealed } from "../ui/Revealed";
import { IconCopy, IconX } from "../ui/icons";

export interface UserPopoverProps {
  userId: string;
  profile: PopoverProfile | null;
  x: number;
  y: number;
  onClose: () => void;
}

const copiedMs = 1200;

function AvatarLightbox({ url, name, onClose }: { url: string; name: string; onClose: () => void }) {
  const { t } = useTranslation("app");
  useEffect(() => {
    const saved = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = saved;
    };
  }, []);
  return (
    <div
      data-user-popover=""
      role="dialog"
      aria-label={t("popover.avatar_of", { name: revealHidden(name, true) })}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
      className="fixed inset-0 z-[70] flex items-center justify-center bg-black/80 p-8"
    >
      <img
        src={url}
        alt={t("popover.avatar_of", { name: revealHidden(name, true) })}
        draggable={false}
        className="max-h-full max-w-full rounded-xl object-contain"
      />
      <button
        type="button"
        aria-label={t("popover.close")}
        title={t("popover.close")}
        onClick={onClose}
        className="absolute right-4 top-4 flex h-9 w-9 items-center justify-center rounded-full bg-white/10 text-white hover:bg-white/20"
      >
        <IconX className="h-5 w-5" />
      </button>
    </div>
  );
}

/** A member's profile card at the pointer: presence, custom status and a handle to copy. */
export function UserPopover({ userId, profile, x, y, onClose }: UserPopoverProps) {
  const { t } = useTranslation("app");
  const presence = usePeerPresence(userId);
  const [copied, setCopied] = useState(false);
  const [lightbox, setLightbox] = useState(false);
  const lightboxRef = useRef(lightbox);
  lightboxRef.current = lightbox;
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      if (lightboxRef.current) setLightbox(false);
      else onClose();
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (target?.closest("[data-user-popover], [data-user-popover-trigger]")) return;
      onClose();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress);
    };
  }, [onClose]);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  const name = profile?.displayName || "?";
  const state = presence?.state ?? "offline";
  const shown = shownPresence(state);
  const status = presence?.statusMessage?.trim() ?? "";
  const avatarUrl = ownAvatarUrl(profile?.avatarUrl) ?? "";
  const label = revealHidden(name, true);
  const place = popoverPosition(x, y, window.innerWidth, window.innerHeight);

  const copy = () => {
    navigator.clipboard.writeText(handleToCopy(profile, userId)).then(
      () => {
        setCopied(true);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), copiedMs);
      },
      (err: unknown) => console.warn("copy profile handle failed", err),
    );
  };

  return (
    <>
      <div
        data-user-popover=""
        role="dialog"
        aria-label={t("popover.label", { name: label })}
        style={{ left: place.left, top: place.top }}
        className="fixed z-[60] w-80 overflow-hidden rounded-2xl border border-line bg-surface-3 shadow-2xl"
      >
        <div className="h-16 bg-gradient-to-r from-accent/70 to-accent/30" />
        <div className="-mt-8 flex items-end justify-between px-4">
          <button
            type="button"
            disabled={avatarUrl === ""}
            aria-label={avatarUrl ? t("popover.show_avatar") : label}
            title={avatarUrl ? t("popover.show_avatar") : undefined}
            onClick={() => setLightbox(true)}
            className="relative rounded-full ring-4 ring-surface-3"
          >
            <Avatar url={avatarUrl || null} displayName={name} className="h-16 w-16" />
            {state !== "invisible" ? (
              <span
                className={`absolute bottom-0.5 right-0.5 h-4 w-4 rounded-full ring-2 ring-surface-3 ${presenceDotClass[shown]}`}
              />
            ) : null}
          </button>
          <div className="flex items-center gap-1 pb-1">
            {copied ? (
              <span className="rounded-full bg-emerald-500/15 px-2 py-0.5 text-xs text-emerald-600 dark:text-emerald-400">
                {t("popover.copied")}
              </span>
            ) : null}
            <button
              type="button"
              aria-label={t("popover.copy_handle")}
              title={t("popover.copy_handle")}
              onClick={copy}
              className="flex h-8 w-8 items-center justify-center rounded-lg text-fg-muted hover:bg-surface-2 hover:text-fg"
            >
              <IconCopy className="h-4 w-4" />
            </button>
          </div>
        </div>
        <div className="px-4 pb-4 pt-2">
          <p className="truncate font-display text-lg font-semibold">
            <Revealed text={name} name />
          </p>
          {profile?.username ? (
            <p className="truncate text-sm text-fg-muted">
              @<Revealed text={profile.username} name />
            </p>
          ) : null}
          <p
            className="mt-2 inline-flex items-center gap-1.5 rounded-full bg-surface-2 px-2 py-0.5 text-xs"
            data-presence=""
          >
            {state !== "invisible" ? (
              <span className={`h-2 w-2 rounded-full ${presenceDotClass[shown]}`} />
            ) : null}
            {t(`presence.${shown}`)}
          </p>
          <div className="mt-3 rounded-lg bg-surface-2 px-3 py-2">
            <p className="text-[11px] font-semibold uppercase text-fg-muted">{t("popover.custom_status")}</p>
            {status !== "" ? (
              <p className="text-sm [overflow-wrap:anywhere]">
                <Revealed text={status} />
              </p>
            ) : (
              <p className="text-sm italic text-fg-muted">{t("popover.no_status")}</p>
            )}
          </div>
        </div>
      </div>
      {lightbox && avatarUrl ? (
        <AvatarLightbox url={avatarUrl} name={name} onClose={() => setLightbox(false)} />
      ) : null}
    </>
  );
}
