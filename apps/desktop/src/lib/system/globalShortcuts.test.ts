import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  registerGlobalShortcutPress,
  registerPttShortcut,
  registerSoundShortcut,
  shortcutForCode,
  unregisterAllSoundShortcuts,
} from "./globalShortcuts";

// A stand-in for the shell's global-shortcut plugin: one registration per text, refusing a second
// one as the plugin does, and a way to press and release what is registered.
function installPlugin() {
  const registered = new Map<string, number>();
  const handlers = new Map<number, (value: unknown) => void>();
  const calls: string[] = [];
  let next = 1;
  window.__QUORVIN__ = {
    os: "linux",
    listen: () => () => undefined,
    postMessage: () => undefined,
    transformCallback: (fn) => {
      const id = next++;
      handlers.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => void handlers.delete(id),
    invoke: async (cmd, raw) => {
      const args = JSON.parse(JSON.stringify(raw)) as {
        shortcuts?: string[];
        shortcut?: string;
        handler?: string;
      };
      calls.push(`${cmd.split("|")[1]}:${args.shortcut ?? args.shortcuts?.[0]}`);
      if (cmd.endsWith("|is_registered")) return registered.has(args.shortcut!);
      const s = args.shortcuts![0]!;
      if (cmd.endsWith("|register")) {
        if (registered.has(s)) throw new Error(`${s} is already registered`);
        registered.set(s, Number(args.handler!.split(":")[1]));
      } else registered.delete(s);
      return null;
    },
  };
  let index = 0;
  const fire = (shortcut: string, state: "Pressed" | "Released") =>
    handlers.get(registered.get(shortcut)!)?.({ message: { shortcut, state }, index: index++ });
  return { registered, calls, fire };
}

beforeEach(() => {
  delete window.__QUORVIN__;
});
afterEach(async () => {
  await unregisterAllSoundShortcuts();
  delete window.__QUORVIN__;
});

describe("global shortcuts", () => {
  it.each([
    ["KeyQ", "Q"],
    ["Digit0", "0"],
    ["Numpad5", "Numpad5"],
    ["Space", "Space"],
    ["F5", "F5"],
  ])("shortcutForCode(%s) = %s", (code, text) => expect(shortcutForCode(code)).toBe(text));

  it("registering the same push-to-talk key twice leaves one registration, with the second handler", async () => {
    const plugin = installPlugin();
    const seen: string[] = [];
    expect(
      await registerPttShortcut(
        "KeyV",
        () => seen.push("first"),
        () => undefined,
      ),
    ).toBe(true);
    expect(
      await registerPttShortcut(
        "KeyV",
        () => seen.push("second down"),
        () => seen.push("second up"),
      ),
    ).toBe(true);
    expect([...plugin.registered.keys()]).toEqual(["V"]);
    plugin.fire("V", "Pressed");
    plugin.fire("V", "Released");
    expect(seen).toEqual(["second down", "second up"]);
  });

  it("press-only shortcuts ignore releases", async () => {
    const plugin = installPlugin();
    let presses = 0;
    await registerGlobalShortcutPress("CommandOrControl+Shift+M", () => (presses += 1));
    plugin.fire("CommandOrControl+Shift+M", "Released");
    plugin.fire("CommandOrControl+Shift+M", "Pressed");
    expect(presses).toBe(1);
  });

  it("a plugin failure is a false answer, never a throw", async () => {
    window.__QUORVIN__ = {
      os: "linux",
      listen: () => () => undefined,
      postMessage: () => undefined,
      transformCallback: () => 1,
      unregisterCallback: () => undefined,
      invoke: async () => {
        throw new Error("held by another program");
      },
    };
    expect(
      await registerPttShortcut(
        "Space",
        () => undefined,
        () => undefined,
      ),
    ).toBe(false);
  });

  it("sound keys: none outside the desktop shell; a new key for a sound drops its old one first", async () => {
    expect(await registerSoundShortcut("s1", "KeyQ", () => undefined)).toBe(false);
    const plugin = installPlugin();
    expect(await registerSoundShortcut("s1", "KeyQ", () => undefined)).toBe(true);
    expect(await registerSoundShortcut("s1", "Digit2", () => undefined)).toBe(true);
    expect([...plugin.registered.keys()]).toEqual(["2"]);
    await unregisterAllSoundShortcuts();
    expect(plugin.registered.size).toBe(0);
  });
});
