import { useRef } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { contextMenuPosition, contextMenuWidth } from "../../../lib/messages/bubbleRules";
import { IconCopy, IconForward, IconPencil, IconReply, IconSmile, IconTrash } from "../../ui/icons";
import { MenuItem } from "../../ui/MenuItem";
import { useDismiss } from "./useDismiss";

export interface MessageContextMenuProps {
  x: number;
  y: number;
  /** Opened by a right click: the menu starts with the quick actions. */
  withQuickActions: boolean;
  onClose: () => void;
  onReact?: () => void;
  onReply?: () => void;
  onForward?: () => void;
  onCopy?: () => void;
  onEdit?: () => void;
  onDelete?: () => void;
}

/** A message's menu in the page's top layer, kept 8 px inside the window. */
export function MessageContextMenu(props: MessageContextMenuProps) {
  const { t } = useTranslation("app");
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(true, ref, props.onClose, "data-message-context-menu");
  const { left, top } = contextMenuPosition(props.x, props.y, window.innerWidth, window.innerHeight);
  // Each item closes the menu before it acts.
  const act = (action: () => void) => () => {
    props.onClose();
    action();
  };
  const quick = props.withQuickActions
    ? [
        props.onReact && {
          label: t("bubble.add_reaction"),
          icon: <IconSmile className="h-4 w-4" />,
          run: props.onReact,
        },
        props.onReply && {
          label: t("bubble.reply"),
          icon: <IconReply className="h-4 w-4" />,
          run: props.onReply,
        },
        props.onForward && {
          label: t("bubble.forward"),
          icon: <IconForward className="h-4 w-4" />,
          run: props.onForward,
        },
      ].filter((item) => !!item)
    : [];
  const own = [
    props.onCopy && { label: t("bubble.copy"), icon: <IconCopy className="h-4 w-4" />, run: props.onCopy },
    props.onEdit && { label: t("bubble.edit"), icon: <IconPencil className="h-4 w-4" />, run: props.onEdit },
  ].filter((item) => !!item);

  return createPortal(
    <div
      ref={ref}
      role="menu"
      data-message-context-menu=""
      style={{ left, top, width: contextMenuWidth }}
      className="fixed z-50 rounded-xl border border-line bg-surface-3 p-1 shadow-2xl"
      onContextMenu={(event) => event.preventDefault()}
    >
      {quick.map((item) => (
        <MenuItem key={item.label} icon={item.icon} label={item.label} onClick={act(item.run)} />
      ))}
      {quick.length > 0 && (own.length > 0 || props.onDelete) ? (
        <div role="separator" className="my-1 h-px bg-line" />
      ) : null}
      {own.map((item) => (
        <MenuItem key={item.label} icon={item.icon} label={item.label} onClick={act(item.run)} />
      ))}
      {props.onDelete ? (
        <button
          type="button"
          role="menuitem"
          onMouseDown={(event) => event.stopPropagation()}
          onClick={act(props.onDelete)}
          className="flex w-full items-center gap-2.5 rounded-md px-2.5 py-1.5 text-left text-sm text-red-500 hover:bg-red-500/10"
        >
          <IconTrash className="h-4 w-4" />
          <span>{t("bubble.delete")}</span>
        </button>
      ) : null}
    </div>,
    document.body,
  );
}
