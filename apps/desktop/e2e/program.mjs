// The desktop program for tests and benchmarks: started with its web view open to DevTools on a
// loopback port, driven through its one page, stopped by signal with a bounded wait; signing up in
// its own page, its settings from the suite's script, and its tray item over the session bus.
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import { connectPage, waitForPageTarget } from "./cdp.mjs";
import { mailFiles, waitForMail } from "./mail.mjs";

const run = promisify(execFile);

/** Starts the program and connects to its page; `stop(signal)` ends it (SIGKILL after 10 s). */
export async function launchProgram({
  command,
  debugPort,
  env = {},
  stdio = ["ignore", "inherit", "inherit"],
}) {
  const child = spawn(command[0], command.slice(1), {
    env: { ...process.env, ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` },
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
  const program = { page, hook, stop, pid: child.pid };
  /** A new connection to the program's page (after the old one's page went away). */
  program.reconnect = async () => {
    page?.close();
    page = await connectPage(await waitForPageTarget(debugPort));
    program.page = page;
    return page;
  };
  return program;
}

/** The processes the program started, and theirs: [{ pid, args }]. */
export async function descendants(root) {
  const { stdout } = await run("ps", ["-eo", "pid=,ppid=,args="]);
  const rows = stdout
    .split("\n")
    .map((line) => /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(line))
    .filter(Boolean)
    .map(([, pid, ppid, args]) => ({ pid: Number(pid), ppid: Number(ppid), args }));
  const found = [];
  const walk = (parent) => {
    for (const row of rows.filter((r) => r.ppid === parent)) {
      found.push({ pid: row.pid, args: row.args });
      walk(row.pid);
    }
  };
  walk(root);
  return found;
}

/** Signs an existing user in through the program's sign-in page with the mailed code. */
export async function signInInProgram(page, mailDir, { email }) {
  await page.waitFor(
    `location.pathname === "/auth" && document.querySelectorAll('[role="tab"]').length > 1`,
    "the sign-in page",
    30_000,
  );
  await page.evaluate(`document.querySelectorAll('[role="tab"]')[1].click()`);
  await page.waitFor(`!document.querySelector("#username")`, "the log-in form");
  await page.fill("#email", email);
  await sendAndEnterCode(page, mailDir, email);
}

/** Sends the filled sign-in form and enters the code that the mail brings. */
async function sendAndEnterCode(page, mailDir, email) {
  const before = mailFiles(mailDir);
  await page.click('form button[type="submit"]');
  const mail = await waitForMail(mailDir, email, before);
  await page.waitFor(`!!document.querySelector("#otp")`, "the code box");
  await page.fill("#otp", mail.code);
  await page.evaluate(
    `document.querySelector("#otp").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }))`,
  );
}

/** A setting the suite's script must give in the environment. */
export function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

/** Signs up through the program's sign-in page with the mailed code; done once device set-up shows. */
export async function signUpInProgram(page, mailDir, { email, username }) {
  await page.waitFor(
    `location.pathname === "/auth" && !!document.querySelector("#email")`,
    "the sign-in page",
    30_000,
  );
  await page.fill("#email", email);
  await page.fill("#username", username);
  await sendAndEnterCode(page, mailDir, email);
  await page.waitFor(
    `location.pathname === "/device" && !!document.querySelector("#device-name")`,
    "device set-up",
    30_000,
  );
}

/** Calls a method of the tray item at { service, path } over the session bus; what gdbus prints. */
export async function trayCall({ service, path }, method, ...args) {
  const { stdout } = await run("gdbus", [
    "call",
    "--session",
    "--dest",
    service,
    "--object-path",
    path,
    "--method",
    method,
    ...args,
  ]);
  return stdout;
}

/** The tray item's bus name and path from what the fake tray host printed: the last one it saw. */
export function trayAddress(watcherOutput) {
  const item = watcherOutput
    .split("\n")
    .filter((l) => l.startsWith("item "))
    .at(-1);
  if (!item) throw new Error("no tray item registered");
  const [, service, path] = item.split(" ");
  return { service, path };
}

/** The tray item's ToolTip property as gdbus prints it. */
export const trayToolTip = (address) =>
  trayCall(address, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip");
