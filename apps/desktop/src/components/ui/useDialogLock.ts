import { useEffect } from "react";

/** While active, Escape anywhere calls onClose and the page behind does not scroll; the earlier overflow returns after. */
export function useDialogLock(active: boolean, onClose: () => void): void {
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    const savedOverflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.removeEventListener("keydown", onKey);
      document.body.style.overflow = savedOverflow;
    };
  }, [active, onClose]);
}
