import { invoke, isDesktopShell, listen } from "../shell";

// Whether the application window has the focus. Inside the desktop program the first answer
// comes from the window itself; changes come from the shell's focus event and from the page's
// own focus and blur, whichever arrives (the shell may send none).

type FocusListener = (focused: boolean) => void;

export const windowFocusEvent = "window-focus-changed";

let focused = true;
const listeners = new Set<FocusListener>();

function set(next: boolean): void {
  if (next === focused) return;
  focused = next;
  for (const listener of [...listeners]) {
    try {
      listener(next);
    } catch (err) {
      console.warn("windowFocus listener threw", err);
    }
  }
}

function followPage(): void {
  window.addEventListener("focus", () => set(true));
  window.addEventListener("blur", () => set(false));
}

async function followShell(): Promise<void> {
  try {
    const answer = await invoke<unknown>("plugin:window|is_focused", { label: "main" });
    // The first value is taken without telling anyone.
    if (typeof answer === "boolean") focused = answer;
    await listen<unknown>(windowFocusEvent, (event) => set(event.payload === true));
  } catch (err) {
    console.warn(
      "windowFocus: the desktop shell's focus state failed; following the page's focus events",
      err,
    );
  }
}

function init(): void {
  if (typeof window === "undefined") return;
  focused = typeof document === "undefined" ? true : document.hasFocus();
  followPage();
  if (isDesktopShell()) void followShell();
}

init();

export function isWindowFocused(): boolean {
  return focused;
}

export function onWindowFocusChange(listener: FocusListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
