import { useEffect, useRef, useState, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import {
  isMutedUntil,
  muteUntilFromMinutes,
  setConversationArchived,
  setConversationMutedUntil,
} from "../../lib/conversations/conversations";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { IconArchive, IconBell, IconBellOff, IconMore } from "../ui/icons";
import { MenuItem } from "../ui/MenuItem";
import { muteOptions } from "./conversationListModel";

export const rowMenuWidth = 208;
export const muteSubmenuWidth = 192;
const edge = 8;
const gap = 4;

/** Where the menu opens under its trigger, kept 8 px inside the window. */
export function rowMenuPosition(trigger: DOMRect): { top: number; left: number } {
  return { top: trigger.bottom + gap, left: Math.max(edge, trigger.right - rowMenuWidth) };
}

/** Beside the Mute item: to its right unless that ends within 8 px of the window's edge. */
export function submenuPosition(item: DOMRect, windowWidth: number): { top: number; left: number } {
  const right = item.right + gap;
  const fits = right + muteSubmenuWidth <= windowWidth - edge;
  return { top: item.top, left: fits ? right : item.left - muteSubmenuWidth - gap };
}

/** Archive, mute and unmute for one row; the row changes when the provider's live update arrives. */
export function ConversationRowMenu({
  conversationId,
  archived,
  mutedUntil,
}: {
  conversationId: string;
  archived: boolean;
  mutedUntil: string | null;
}) {
  const { t } = useTranslation(["app", "common", "errors"]);
  const [open, setOpen] = useState(false);
  const [submenu, setSubmenu] = useState<"mute" | null>(null);
  const [position, setPosition] = useState({ top: 0, left: 0 });
  const [subPosition, setSubPosition] = useState({ top: 0, left: 0 });
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const subRef = useRef<HTMLDivElement>(null);
  const muteItemRef = useRef<HTMLButtonElement>(null);
  const muted = isMutedUntil(mutedUntil);

  const close = () => {
    setOpen(false);
    setSubmenu(null);
  };

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    const onPress = (event: globalThis.MouseEvent) => {
      const target = event.target as Node;
      if (triggerRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      if (subRef.current?.contains(target)) return;
      close();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress);
    };
  }, [open]);

  const toggle = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    if (open) return close();
    const rect = triggerRef.current?.getBoundingClientRect();
    if (rect) setPosition(rowMenuPosition(rect));
    setOpen(true);
  };

  const run = (work: Promise<void>, failure: string) => {
    work.catch((err: unknown) => console.error(failure, err));
  };

  const toggleSubmenu = () => {
    if (submenu) return setSubmenu(null);
    const rect = muteItemRef.current?.getBoundingClientRect();
    if (rect) setSubPosition(submenuPosition(rect, window.innerWidth));
    setSubmenu("mute");
  };

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        aria-label={t("app:chats.row_menu")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
        onMouseDown={(event) => event.stopPropagation()}
        className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-fg-muted hover:bg-surface-3 hover:text-fg focus:opacity-100 group-hover:opacity-100 ${open ? "opacity-100" : "opacity-0"}`}
      >
        <IconMore className="h-4 w-4" />
      </button>
      {open
        ? createPortal(
            <>
              <div
                ref={menuRef}
                role="menu"
                style={{ top: position.top, left: position.left, width: rowMenuWidth }}
                className="fixed z-50 animate-fade-in rounded-lg border border-line bg-surface-3 p-1 shadow-xl"
              >
                <MenuItem
                  icon={<IconArchive className="h-4 w-4" />}
                  label={t(archived ? "app:chats.unarchive" : "app:chats.archive")}
                  onClick={() => {
                    close();
                    run(
                      setConversationArchived(supabaseClient, conversationId, !archived),
                      "archive toggle failed",
                    );
                  }}
                />
                {muted ? (
                  <MenuItem
                    icon={<IconBell className="h-4 w-4" />}
                    label={t("app:chats.unmute")}
                    onClick={() => {
                      close();
                      run(
                        setConversationMutedUntil(supabaseClient, conversationId, null),
                        "mute toggle failed",
                      );
                    }}
                  />
                ) : (
                  <MenuItem
                    ref={muteItemRef}
                    icon={<IconBellOff className="h-4 w-4" />}
                    label={t("app:chats.mute")}
                    hasSubmenu
                    onClick={toggleSubmenu}
                  />
                )}
              </div>
              {submenu === "mute" ? (
                <div
                  ref={subRef}
                  role="menu"
                  style={{ top: subPosition.top, left: subPosition.left, width: muteSubmenuWidth }}
                  className="fixed z-50 animate-fade-in rounded-lg border border-line bg-surface-3 p-1 shadow-xl"
                >
                  {muteOptions.map((option) => (
                    <MenuItem
                      key={option.key}
                      label={t(option.labelKey)}
                      onClick={() => {
                        close();
                        run(
                          setConversationMutedUntil(
                            supabaseClient,
                            conversationId,
                            muteUntilFromMinutes(option.minutes),
                          ),
                          "mute toggle failed",
                        );
                      }}
                    />
                  ))}
                </div>
              ) : null}
            </>,
            document.body,
          )
        : null}
    </>
  );
}
