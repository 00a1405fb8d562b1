import { Channel } from "../channel";
import { invoke } from "../invoke";

export interface ShortcutEvent {
  shortcut: string;
  state: "Pressed" | "Released";
}

/** Registers system-wide shortcuts; fails when one is registered already or held by another program. */
export async function register(
  shortcuts: string | string[],
  handler: (event: ShortcutEvent) => void,
): Promise<void> {
  await invoke("plugin:global-shortcut|register", {
    shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
    handler: new Channel<ShortcutEvent>(handler),
  });
}

export async function unregister(shortcuts: string | string[]): Promise<void> {
  await invoke("plugin:global-shortcut|unregister", {
    shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
  });
}

export async function isRegistered(shortcut: string): Promise<boolean> {
  return invoke<boolean>("plugin:global-shortcut|is_registered", { shortcut });
}
