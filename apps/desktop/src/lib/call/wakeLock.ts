// Keeps the display on from the start of a call to its end.

interface WakeLockSentinelLike {
  release(): Promise<void>;
  addEventListener(type: "release", listener: () => void): void;
}

let held: WakeLockSentinelLike | null = null;
let wanted = false;
let listening = false;

async function request(): Promise<void> {
  const wakeLock = (navigator as { wakeLock?: { request(type: "screen"): Promise<WakeLockSentinelLike> } })
    .wakeLock;
  if (held || !wakeLock) return;
  try {
    const lock = await wakeLock.request("screen");
    if (!wanted) {
      void lock.release().catch(() => undefined);
      return;
    }
    held = lock;
    lock.addEventListener("release", () => {
      if (held === lock) held = null;
    });
  } catch (err) {
    console.warn("wakeLock request failed", err);
  }
}

function onVisibility(): void {
  if (wanted && document.visibilityState === "visible") void request();
}

export function setCallWakeLock(active: boolean): void {
  wanted = active;
  if (active) {
    if (!listening) {
      document.addEventListener("visibilitychange", onVisibility);
      listening = true;
    }
    void request();
    return;
  }
  if (listening) {
    document.removeEventListener("visibilitychange", onVisibility);
    listening = false;
  }
  const lock = held;
  held = null;
  if (lock) void lock.release().catch(() => undefined);
}
