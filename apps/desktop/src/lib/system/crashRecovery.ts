// Uncaught errors and unhandled rejections: one report per kind of error per 10 s, and a
// reload of the page when they come in a burst. Also the desktop shell's word that it reloaded
// the page after the page's process ended.

import { pageRecoveredFrom } from "../shell";

// "shell": the desktop shell reloaded the page after the page's process ended.
export type CrashSource = "window" | "promise" | "shell";

export interface CrashReport {
  id: string;
  message: string;
  stack: string | null;
  source: CrashSource;
  at: number;
}

export type CrashListener = (report: CrashReport) => void;

export const duplicateWindowMs = 10_000;
export const hashMemoryMs = 30_000;
export const burstWindowMs = 30_000;
export const burstThreshold = 8;
export const reloadDelayMs = 500;

/** 32-bit string hash (h = h * 31 + c, wrapping), written in base 36. */
export function messageHash(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h.toString(36);
}

function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value) as string | undefined;
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain string form
  }
  return value === undefined ? "" : String(value);
}

export function toCrashReport(value: unknown, source: CrashSource, at: number, id: string): CrashReport {
  const message = messageOf(value);
  return {
    id,
    message: message.length > 0 ? message : "unknown error",
    stack: value instanceof Error ? (value.stack ?? null) : null,
    source,
    at,
  };
}

export interface CrashTrackerEnv {
  reload: () => void;
  schedule: (fn: () => void, ms: number) => void;
  logError: (...args: unknown[]) => void;
}

export interface CrashTracker {
  report: (report: CrashReport) => void;
  subscribe: (listener: CrashListener) => () => void;
}

export function createCrashTracker(env: CrashTrackerEnv): CrashTracker {
  const listeners = new Set<CrashListener>();
  const lastSeen = new Map<string, number>();
  let recent: number[] = [];

  function report(r: CrashReport): void {
    const key = messageHash(r.message);
    const seen = lastSeen.get(key);
    if (seen !== undefined && r.at - seen < duplicateWindowMs) return;
    lastSeen.set(key, r.at);
    for (const [k, time] of lastSeen) if (r.at - time > hashMemoryMs) lastSeen.delete(k);

    recent = recent.filter((time) => r.at - time < burstWindowMs);
    recent.push(r.at);
    if (recent.length >= burstThreshold) {
      env.logError("[crash-recovery] burst threshold reached — reloading");
      env.schedule(env.reload, reloadDelayMs);
    }

    for (const listener of listeners) {
      try {
        listener(r);
      } catch (err) {
        env.logError("[crash-recovery] listener threw", err);
      }
    }
  }

  return {
    report,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const pageTracker = createCrashTracker({
  reload: () => window.location.reload(),
  schedule: (fn, ms) => window.setTimeout(fn, ms),
  logError: (...args) => console.error(...args),
});
let installed = false;

function randomId(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto
    ? crypto.randomUUID()
    : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** Installs the page-wide listeners once; later calls do nothing. Main thread only. */
export function installCrashRecovery(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", (event: ErrorEvent) => {
    if (!event.message && !event.error) return;
    pageTracker.report(toCrashReport(event.error ?? event.message, "window", Date.now(), randomId()));
  });
  window.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    pageTracker.report(toCrashReport(event.reason, "promise", Date.now(), randomId()));
  });
}

export function onCrashReport(listener: CrashListener): () => void {
  return pageTracker.subscribe(listener);
}

let recovery: CrashReport | null | undefined;

/**
 * The report that the desktop shell reloaded the page after its process ended (its message is
 * how the process ended), or null; the same one for the page's whole life.
 */
export function shellRecoveryReport(): CrashReport | null {
  if (recovery !== undefined) return recovery;
  const reason = pageRecoveredFrom();
  recovery = reason
    ? { id: randomId(), message: reason, stack: null, source: "shell", at: Date.now() }
    : null;
  if (reason) console.warn("the desktop shell reloaded the page: its process " + reason);
  return recovery;
}
