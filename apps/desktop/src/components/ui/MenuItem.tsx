import { forwardRef, type MouseEvent, type ReactNode } from "react";

export interface MenuItemProps {
  icon?: ReactNode;
  label: string;
  onClick: () => void;
  hasSubmenu?: boolean;
}

/** One row of a context menu. Presses stop bubbling so the menu's outside-press handler keeps it open. */
export const MenuItem = forwardRef<HTMLButtonElement, MenuItemProps>(function MenuItem(
  { icon, label, onClick, hasSubmenu },
  ref,
) {
  const handleClick = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    onClick();
  };
  return (
    <button
      ref={ref}
      type="button"
      role="menuitem"
      onClick={handleClick}
      onMouseDown={(event) => event.stopPropagation()}
      className="flex w-full items-center gap-2.5 rounded-md px-2.5 py-1.5 text-left text-sm text-fg hover:bg-surface-2 focus:outline-none focus-visible:ring-2 focus-visible:ring-accent/40 dark:hover:bg-[#383a40]"
    >
      {icon ? <span className="shrink-0 text-fg-muted">{icon}</span> : null}
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {hasSubmenu ? <span className="text-fg-muted">›</span> : null}
    </button>
  );
});
