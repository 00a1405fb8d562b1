import { requireBridge, type ShellEvent } from "./bridge";
import { invoke } from "./invoke";

export type { ShellEvent };
export type UnlistenFn = () => void;

/** Listens to an event emitted by native code or by any page; resolves to its remover. */
export function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const remove = requireBridge().listen(event, handler as (event: ShellEvent<unknown>) => void);
  return Promise.resolve(remove);
}

/** Like listen, but only for the first event. */
export async function once<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const remove = await listen<T>(event, (e) => {
    remove();
    handler(e);
  });
  return remove;
}

/** Emits an event to native listeners and to every page. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}
