// Entry of a room host's thread: the settings and the channel to the main thread come with it.
import { type MessagePort, workerData } from "node:worker_threads";
import { startHost } from "./host.js";
import { portOf } from "./hostLink.js";
import type { Settings } from "./settings.js";

const { settings, port } = workerData as { settings: Settings; port: MessagePort };

// A failure inside one participant's media must not take the others down.
process.on("unhandledRejection", (err) => {
  process.stderr.write(
    `mediaroom: unhandled: ${err instanceof Error ? (err.stack ?? err.message) : String(err)}\n`,
  );
});

startHost(settings, portOf(port));
