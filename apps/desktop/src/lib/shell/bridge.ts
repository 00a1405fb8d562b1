// The desktop shell's page bridge, as its script defines it at document start. Absent in a plain
// browser; every native call of the page is guarded by isDesktopShell().

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export interface QuorvinBridge {
  readonly os: string;
  invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): () => void;
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  postMessage(message: Record<string, unknown>): void;
}

declare global {
  interface Window {
    __QUORVIN__?: QuorvinBridge;
    /** Set by the shell on the load after the page's process ended: how it ended. */
    __QUORVIN_RECOVERED__?: string;
  }
}

export function bridge(): QuorvinBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QUORVIN__;
}

/** True when the page runs inside the desktop shell. */
export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

export function requireBridge(): QuorvinBridge {
  const found = bridge();
  if (!found) throw new Error("not running inside the desktop shell");
  return found;
}

/**
 * Why the desktop shell loaded this page again: the page's process had "crashed", was "killed" or
 * "ended". Null on every other load, and outside the shell.
 */
export function pageRecoveredFrom(): string | null {
  if (typeof window === "undefined") return null;
  const reason = window.__QUORVIN_RECOVERED__;
  return typeof reason === "string" && reason !== "" ? reason : null;
}
