import type { QuorvinBridge } from "../lib/shell/bridge";

// A stand-in for the desktop shell's page bridge at the edge of the unit tests: it records every
// call as the shell would receive it (JSON text) and answers from handlers. The file plugin is an
// in-memory folder tree.

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: { cmd: string; args: Record<string, unknown> }[];
  files: Map<string, Uint8Array>;
  folders: Set<string>;
  handlers: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  remove(): void;
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function installFakeShell(dataDir = "/home/u/.local/share/quorvin"): FakeShell {
  const files = new Map<string, Uint8Array>();
  const folders = new Set<string>();
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const calls: FakeShell["calls"] = [];
  const handlers: Record<string, Handler> = {
    "plugin:path|resolve_directory": () => dataDir,
    "plugin:fs|exists": ({ path }) => files.has(String(path)) || folders.has(String(path)),
    "plugin:fs|mkdir": ({ path }) => {
      folders.add(String(path));
      return null;
    },
    "plugin:fs|read_file": ({ path }) => {
      const found = files.get(String(path));
      if (!found) throw new Error(`cannot read ${String(path)}: No such file or directory`);
      return found.slice().buffer;
    },
    "plugin:fs|write_file": ({ path, data }) => {
      files.set(String(path), fromBase64(String(data)));
      return null;
    },
    "plugin:fs|rename": ({ oldPath, newPath }) => {
      const found = files.get(String(oldPath));
      if (!found) throw new Error(`cannot rename ${String(oldPath)}: No such file or directory`);
      files.delete(String(oldPath));
      files.set(String(newPath), found);
      return null;
    },
    "plugin:event|emit": () => null,
  };
  const bridge: QuorvinBridge = {
    os: "linux",
    invoke: async (cmd, args) => {
      const copy = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      calls.push({ cmd, args: copy });
      const handler = handlers[cmd];
      if (!handler) throw new Error(`Command ${cmd} not found`);
      return handler(copy);
    },
    listen: (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
    postMessage: () => undefined,
  };
  window.__QUORVIN__ = bridge;
  return {
    calls,
    files,
    folders,
    handlers,
    emit: (event, payload) => {
      for (const fn of listeners.get(event) ?? []) fn({ event, payload });
    },
    remove: () => {
      delete window.__QUORVIN__;
    },
  };
}
