import { useEffect, type RefObject } from "react";
import { placeInWindow, type Viewport } from "../../lib/ui/placement";

// Floating call menus sit at the pointer, kept 8 px inside the window, and close on Escape and on
// a press outside them (and outside their trigger, which toggles them itself).

export const menuMargin = 8;

export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  viewport: Viewport = { width: window.innerWidth, height: window.innerHeight },
): { left: number; top: number } {
  return placeInWindow(x, y, width, height, viewport, menuMargin);
}

export function useDismiss(
  ref: RefObject<HTMLElement | null>,
  onClose: () => void,
  triggerSelector?: string,
): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (!target || ref.current?.contains(target)) return;
      if (triggerSelector && target instanceof Element && target.closest(triggerSelector)) return;
      onClose();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onPress);
    };
  }, [ref, onClose, triggerSelector]);
}

/** A rounded percentage; above 100 % the value shows in amber. */
export function percent(volume: number): { text: string; loud: boolean } {
  return { text: `${Math.round(volume * 100)}%`, loud: volume > 1 };
}
