// Taking the suite's local backend away and bringing it back: localbase alone stops and starts
// again (tools/lib/backend.sh), PostgreSQL and the data stay.
import { spawnSync } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";

function backendDir() {
  const dir = process.env.E2E_BACKEND_DIR;
  if (!dir) throw new Error("E2E_BACKEND_DIR is needed");
  return dir;
}

const pidFile = () => join(backendDir(), "localbase.pid");

/** Whether the process runs: a zombie waiting for its parent to reap it does not. */
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

/**
 * Stops localbase (killed after 5 s) and waits until it is gone, at most 10 s: a server still
 * draining keeps the pages' pooled connections open, and their requests would hang instead of
 * failing.
 */
export async function stopLocalbase() {
  const pid = Number(readFileSync(pidFile(), "utf8").trim());
  process.kill(pid, "SIGTERM");
  for (let i = 0; i < 100 && running(pid); i++) {
    if (i === 50) process.kill(pid, "SIGKILL");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (running(pid)) throw new Error("localbase did not stop");
  // A zombie still answers to its pid: the start must not take it for a running server.
  rmSync(pidFile(), { force: true });
}

/** Starts localbase again on the same port and data; bounded to 2 minutes. */
export function startLocalbase() {
  const started = spawnSync(
    "bash",
    [
      "-c",
      '. "$0/tools/lib/backend.sh" && backend_start "$1" >/dev/null',
      process.env.QUORVIN_ROOT,
      backendDir(),
    ],
    { stdio: ["ignore", "ignore", "inherit"], timeout: 120_000 },
  );
  if (started.status !== 0) throw new Error("localbase did not start again");
}
