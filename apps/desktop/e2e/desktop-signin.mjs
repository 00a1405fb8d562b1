// Sign-up inside the desktop program under a desktop session: the page in the program's web view
// reaches the local backend, and the session survives a restart of the program.
// Settings from the environment (see tools/test/52-desktop-signin.sh).
import { spawn } from "node:child_process";
import { connectPage, waitForPageTarget } from "./cdp.mjs";
import { mailFiles, waitForMail } from "./mail.mjs";

const command = JSON.parse(process.env.DESKTOP_COMMAND ?? "[]");
const debugPort = Number(process.env.DESKTOP_DEBUG_PORT);
const mailDir = process.env.MAIL_DIR;
const checkRestart = process.env.DESKTOP_CHECK_RESTART !== "0";
if (!command.length || !debugPort || !mailDir)
  throw new Error("DESKTOP_COMMAND, DESKTOP_DEBUG_PORT and MAIL_DIR are needed");

const results = [];
let program = null;

async function start() {
  program = spawn(command[0], command.slice(1), {
    env: { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` },
    stdio: ["ignore", "inherit", "inherit"],
  });
  current = await connectPage(await waitForPageTarget(debugPort));
  return current;
}

async function stop() {
  if (!program || program.exitCode !== null) return;
  const exited = new Promise((resolve) => program.once("exit", resolve));
  program.kill("SIGTERM");
  const timer = setTimeout(() => program.kill("SIGKILL"), 10_000);
  await exited;
  clearTimeout(timer);
}

let current = null;
async function step(name, fn) {
  try {
    await fn();
    results.push({ name, ok: true });
    return true;
  } catch (err) {
    const where = await current
      ?.evaluate(`location.href + " | " + document.body.innerText.slice(0, 300)`)
      .catch(() => "no page");
    results.push({
      name,
      ok: false,
      error: `${err instanceof Error ? err.message : String(err)} (at ${where})`,
    });
    return false;
  }
}

const name = `desk_${Date.now().toString(36)}`;
const email = `${name}@example.com`;
const onDevicePage = `location.pathname === "/device" && (document.querySelector('[data-testid="signed-in-user"]')?.textContent ?? "").includes("@${name}")`;

try {
  let page = await start();
  const signedUp = await step(
    "signing up by e-mail code inside the program lands on device set-up",
    async () => {
      await page.waitFor(
        `location.pathname === "/auth" && !!document.querySelector("#email")`,
        "the sign-in page",
        30_000,
      );
      await page.fill("#email", email);
      await page.fill("#username", name);
      const before = mailFiles(mailDir);
      await page.click('form button[type="submit"]');
      const mail = await waitForMail(mailDir, email, before);
      await page.waitFor(`!!document.querySelector("#otp")`, "the code box");
      await page.fill("#otp", mail.code);
      await page.evaluate(
        `document.querySelector("#otp").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }))`,
      );
      await page.waitFor(onDevicePage, "the device page with the new user", 20_000);
    },
  );
  page.close();
  if (signedUp && checkRestart) {
    await stop();
    page = await start();
    await step("the session survives a restart of the program", async () => {
      await page.waitFor(onDevicePage, "the device page after the restart", 30_000);
    });
    page.close();
  }
} finally {
  await stop();
}

let failed = 0;
for (const r of results) {
  if (r.ok) console.log(`  ok    ${r.name}`);
  else {
    failed += 1;
    console.log(`  FAIL  ${r.name}: ${r.error}`);
  }
}
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 && results.length > 0 ? 0 : 1);
