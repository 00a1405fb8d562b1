// mediaroom: settings from the environment, then serve until SIGINT or SIGTERM.
import { availableParallelism } from "node:os";
import { startServer } from "./server.js";
import { readSettings } from "./settings.js";

let settings;
try {
  settings = readSettings(process.env, availableParallelism());
} catch (err) {
  process.stderr.write(`mediaroom: ${err instanceof Error ? err.message : String(err)}\n`);
  process.exit(2);
}

// A failure inside one participant's media must not take the others down.
process.on("unhandledRejection", (err) => {
  process.stderr.write(
    `mediaroom: unhandled: ${err instanceof Error ? (err.stack ?? err.message) : String(err)}\n`,
  );
});

const server = await startServer(settings);
process.stdout.write(`mediaroom: listening on ws://${settings.host}:${server.port}\n`);
const stop = () => {
  void server.close().then(() => process.exit(0));
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
