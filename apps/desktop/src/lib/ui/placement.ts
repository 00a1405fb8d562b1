// Floating menus and cards open at the pointer and stay a margin inside the window.

export interface Viewport {
  width: number;
  height: number;
}

/** The top-left corner of a box of the given size placed at (x, y), kept `margin` px inside. */
export function placeInWindow(
  x: number,
  y: number,
  width: number,
  height: number,
  viewport: Viewport,
  margin = 8,
): { left: number; top: number } {
  return {
    left: Math.min(Math.max(margin, x), viewport.width - width - margin),
    top: Math.min(Math.max(margin, y), viewport.height - height - margin),
  };
}
