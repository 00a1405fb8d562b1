import { emit, invoke, isDesktopShell } from "./shell";

// Stand-ins for the page's notification services until the shared ones land: the same names
// and shapes, with the least behaviour the conversation list needs.

export function playNotificationChime(): void {}

export async function sendNotification({ title, body }: { title: string; body?: string }): Promise<void> {
  if (typeof document !== "undefined" && !document.hidden && document.hasFocus()) return;
  if (!isDesktopShell() || typeof Notification === "undefined") return;
  try {
    const granted =
      Notification.permission === "default"
        ? await invoke<boolean>("plugin:notification|is_permission_granted")
        : Notification.permission === "granted";
    if (granted) new Notification(title, body ? { body } : {});
  } catch (error) {
    console.error("sendNotification failed", error);
  }
}

let focused = typeof document === "undefined" ? true : document.hasFocus();
const focusListeners = new Set<(focused: boolean) => void>();
function setFocused(next: boolean) {
  if (next === focused) return;
  focused = next;
  for (const listener of focusListeners) listener(next);
}
if (typeof window !== "undefined") {
  window.addEventListener("focus", () => setFocused(true));
  window.addEventListener("blur", () => setFocused(false));
}

export function isWindowFocused(): boolean {
  return focused;
}

export function onWindowFocusChange(listener: (focused: boolean) => void): () => void {
  focusListeners.add(listener);
  return () => focusListeners.delete(listener);
}

export async function updateTrayUnread(total: number): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await emit("tray-unread-update", { count: Math.max(0, Math.floor(total)) });
  } catch (error) {
    console.warn("updateTrayUnread failed", error);
  }
}
