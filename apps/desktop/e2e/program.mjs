// The desktop program for tests and benchmarks: started with its web view open to DevTools on a
// loopback port, driven through its one page, stopped by signal with a bounded wait.
import { spawn } from "node:child_process";
import { connectPage, waitForPageTarget } from "./cdp.mjs";

/** Starts the program and connects to its page; `stop(signal)` ends it (SIGKILL after 10 s). */
export async function launchProgram({ command, debugPort, stdio = ["ignore", "inherit", "inherit"] }) {
  const child = spawn(command[0], command.slice(1), {
    env: { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` },
    stdio,
  });
  const stop = async (signal = "SIGTERM") => {
    page?.close();
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill(signal);
    const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
    await exited;
    clearTimeout(timer);
  };
  let page = null;
  try {
    page = await connectPage(await waitForPageTarget(debugPort));
  } catch (err) {
    await stop("SIGKILL");
    throw err;
  }
  /** Runs a test hook in the page: the expression's value, promises awaited. */
  const hook = (expression) =>
    page.evaluate(`(async () => { const t = window.__quorvinTest; return ${expression}; })()`);
  return { page, hook, stop };
}
