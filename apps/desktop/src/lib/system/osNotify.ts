import { invoke, isDesktopShell } from "../shell";

// Desktop notifications, inside the desktop program only (in a browser, web push takes over).
// The permission is checked once per page life and asked for at most once per installation.

export const notificationAskedKey = "quorvin.notif.asked";

let started = false;
let granted = false;

async function isGranted(): Promise<boolean> {
  if (Notification.permission !== "default") return Notification.permission === "granted";
  return invoke<boolean>("plugin:notification|is_permission_granted");
}

function askedBefore(): boolean {
  try {
    return window.localStorage.getItem(notificationAskedKey) === "1";
  } catch {
    return false;
  }
}

/** Whether notifications may be shown; false while the first check still runs. */
export async function ensureNotificationPermission(): Promise<boolean> {
  if (started) return granted;
  started = true;
  if (!isDesktopShell()) return false;
  try {
    let answer = await isGranted();
    if (!answer && !askedBefore()) {
      answer = (await Notification.requestPermission()) === "granted";
      try {
        window.localStorage.setItem(notificationAskedKey, "1");
      } catch {
        // the question may come again after a reload
      }
    }
    granted = answer;
  } catch (err) {
    console.warn("notification permission check failed", err);
    granted = false;
  }
  return granted;
}

function pageInView(): boolean {
  return typeof document !== "undefined" && !document.hidden && document.hasFocus();
}

/** Shows a notification unless the user is looking at the window. Never throws. */
export async function sendNotification({ title, body }: { title: string; body?: string }): Promise<void> {
  if (pageInView() || !isDesktopShell()) return;
  if (!(await ensureNotificationPermission())) return;
  try {
    new Notification(title, body ? { body } : {});
  } catch (err) {
    console.error("sendNotification failed", err);
  }
}

/** Back to a fresh page life; for tests. */
export function resetNotificationPermission(): void {
  started = false;
  granted = false;
}
