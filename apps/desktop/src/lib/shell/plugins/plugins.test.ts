import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { Channel } from "../channel";
import { fs, globalShortcut, sql, updater } from "./index";

type Call = { cmd: string; args: unknown };

// A stand-in for the shell's page bridge: records calls as the shell receives them (JSON text)
// and answers from a table.
function installBridge(answers: Record<string, unknown>) {
  const calls: Call[] = [];
  const callbacks = new Map<number, (value: unknown) => void>();
  let next = 1;
  window.__QUORVIN__ = {
    os: "linux",
    listen: () => () => undefined,
    postMessage: () => undefined,
    invoke: async (cmd, args) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as unknown });
      if (!(cmd in answers)) throw new Error(`Command ${cmd} not found`);
      return answers[cmd];
    },
    transformCallback: (fn) => {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => {
      callbacks.delete(id);
    },
  };
  return { calls, callbacks };
}

describe("shell plugin bindings", () => {
  beforeEach(() => {
    delete window.__QUORVIN__;
  });
  afterEach(() => {
    delete window.__QUORVIN__;
  });

  it("fail clearly outside the desktop shell", async () => {
    await expect(fs.exists("/x")).rejects.toThrow("not running inside the desktop shell");
  });

  it("send the argument shapes the plugins read", async () => {
    const { calls } = installBridge({
      "plugin:sql|load": "sqlite:quorvin-cache.db",
      "plugin:sql|execute": [1, 7],
      "plugin:sql|select": [{ id: "m1" }],
      "plugin:fs|write_file": null,
      "plugin:fs|rename": null,
    });
    const db = await sql.Database.load("sqlite:quorvin-cache.db");
    expect(await db.execute("DELETE FROM messages WHERE id = $1", ["it's"])).toEqual({
      rowsAffected: 1,
      lastInsertId: 7,
    });
    expect(await db.select("SELECT 1")).toEqual([{ id: "m1" }]);
    await fs.writeFile("/d/v.bin.tmp", new Uint8Array([0, 255, 16]));
    await fs.rename("/d/v.bin.tmp", "/d/v.bin");
    expect(calls).toEqual([
      { cmd: "plugin:sql|load", args: { db: "sqlite:quorvin-cache.db" } },
      {
        cmd: "plugin:sql|execute",
        args: {
          db: "sqlite:quorvin-cache.db",
          query: "DELETE FROM messages WHERE id = $1",
          values: ["it's"],
        },
      },
      { cmd: "plugin:sql|select", args: { db: "sqlite:quorvin-cache.db", query: "SELECT 1", values: [] } },
      { cmd: "plugin:fs|write_file", args: { path: "/d/v.bin.tmp", data: "AP8Q", options: {} } },
      { cmd: "plugin:fs|rename", args: { oldPath: "/d/v.bin.tmp", newPath: "/d/v.bin" } },
    ]);
  });

  it("hand the shortcut handler over as a channel and deliver its messages in order", async () => {
    const { calls, callbacks } = installBridge({ "plugin:global-shortcut|register": null });
    const seen: string[] = [];
    await globalShortcut.register("CommandOrControl+Shift+M", (e) => seen.push(e.state));
    expect(calls[0]).toEqual({
      cmd: "plugin:global-shortcut|register",
      args: { shortcuts: ["CommandOrControl+Shift+M"], handler: "__CHANNEL__:1" },
    });
    const deliver = callbacks.get(1)!;
    deliver({ message: { shortcut: "x", state: "Released" }, index: 1 });
    expect(seen).toEqual([]);
    deliver({ message: { shortcut: "x", state: "Pressed" }, index: 0 });
    expect(seen).toEqual(["Pressed", "Released"]);
    deliver({ end: true, index: 2 });
    expect(callbacks.has(1)).toBe(false);
  });

  it("check for an update and install it with progress events", async () => {
    const { calls, callbacks } = installBridge({
      "plugin:updater|check": { rid: 3, currentVersion: "0.12.0", version: "0.13.0", rawJson: {} },
      "plugin:updater|download_and_install": null,
    });
    const update = await updater.check();
    expect(update?.version).toBe("0.13.0");
    const events: string[] = [];
    await update!.downloadAndInstall((e) => events.push(e.event));
    expect(calls[1]).toEqual({
      cmd: "plugin:updater|download_and_install",
      args: { onEvent: "__CHANNEL__:1", rid: 3 },
    });
    callbacks.get(1)!({ message: { event: "Started", data: {} }, index: 0 });
    callbacks.get(1)!({ message: { event: "Finished" }, index: 1 });
    expect(events).toEqual(["Started", "Finished"]);
    expect(new Channel(() => {}).toJSON()).toBe("__CHANNEL__:2");
  });
});
