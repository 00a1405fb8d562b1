import { useEffect, type RefObject } from "react";

/**
 * Closes a floating element on Escape and on a mouse press outside it. Presses inside any element
 * carrying `keepAttribute` count as inside (the element that opened it, a sibling menu).
 */
export function useDismiss(
  open: boolean,
  ref: RefObject<HTMLElement | null>,
  onClose: () => void,
  keepAttribute?: string,
): void {
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (ref.current && target && ref.current.contains(target)) return;
      if (keepAttribute && target?.closest(`[${keepAttribute}]`)) return;
      onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, ref, onClose, keepAttribute]);
}
