// Text messaging between the desktop program (its web view driven over the DevTools protocol) and
// a Chromium page, both against one local backend. Settings from the environment (see
// tools/test/55-desktop-messaging.sh).
import { spawn } from "node:child_process";
import { connectPage, waitForPageTarget } from "./cdp.mjs";
import {
  assert,
  env,
  eventually,
  newMember,
  report,
  scenario,
  startHarness,
  stopHarness,
} from "./harness.mjs";
import { mailFiles, waitForMail } from "./mail.mjs";

const command = JSON.parse(process.env.DESKTOP_COMMAND ?? "[]");
const debugPort = Number(process.env.DESKTOP_DEBUG_PORT);
if (!command.length || !debugPort) throw new Error("DESKTOP_COMMAND and DESKTOP_DEBUG_PORT are needed");

let program = null;
async function startProgram() {
  program = spawn(command[0], command.slice(1), {
    env: { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` },
    stdio: ["ignore", "inherit", "inherit"],
  });
  return connectPage(await waitForPageTarget(debugPort));
}
async function stopProgram() {
  if (!program || program.exitCode !== null) return;
  const exited = new Promise((resolve) => program.once("exit", resolve));
  program.kill("SIGTERM");
  const timer = setTimeout(() => program.kill("SIGKILL"), 10_000);
  await exited;
  clearTimeout(timer);
}

const js = (value) => JSON.stringify(value);
// The own text of a message bubble, not a quote of it.
const hasBubble = (text) =>
  `[...document.querySelectorAll("[data-message-id] p")].some((p) => p.textContent.includes(${js(text)}))`;

/** Types into the composer as a user would and sends with Enter. */
const typeAndSend = (text) => `(() => {
  const box = document.querySelector('textarea[aria-label="Write a message…"]');
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  set.call(box, ${js(text)});
  box.dispatchEvent(new Event("input", { bubbles: true }));
  box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
})()`;

await startHarness();
try {
  await scenario("desktop and browser", async (step, open) => {
    let desk, browser, dm;
    const name = `dk_${Date.now().toString(36)}`;
    const run = Date.now().toString(36);

    await step("a user signs up and registers the desktop program", async () => {
      desk = await startProgram();
      await desk.waitFor(
        `location.pathname === "/auth" && !!document.querySelector("#email")`,
        "the sign-in page",
        30_000,
      );
      await desk.fill("#email", `${name}@example.com`);
      await desk.fill("#username", name);
      const before = mailFiles(env.mailDir);
      await desk.click('form button[type="submit"]');
      const mail = await waitForMail(env.mailDir, `${name}@example.com`, before);
      await desk.waitFor(`!!document.querySelector("#otp")`, "the code box");
      await desk.fill("#otp", mail.code);
      await desk.evaluate(
        `document.querySelector("#otp").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }))`,
      );
      await desk.waitFor(`!!document.querySelector("#device-name")`, "device set-up", 30_000);
      await desk.click('form button[type="submit"]');
      await desk.waitFor(`!!document.querySelector("aside.shell-rail")`, "the signed-in frame", 30_000);
    });

    await step("a friend in the browser opens a direct conversation with them", async () => {
      browser = await newMember(open, "kb");
      const deskUser = await desk.evaluate(`window.__quorvinTest.identity().then((i) => i.userId)`);
      await desk.evaluate(`window.__quorvinTest.befriend(${js(browser.userId)})`);
      await browser.page.evaluate((id) => window.__quorvinTest.befriend(id), deskUser);
      dm = await browser.page.evaluate(async (id) => {
        const { data, error } = await window.__quorvinTest.supabase.rpc("create_dm", { target_user_id: id });
        if (error) throw new Error(error.message);
        return data;
      }, deskUser);
      await browser.page.goto(`${env.baseUrl}/chats/${dm}`);
      await browser.page.getByRole("textbox", { name: "Write a message…" }).waitFor({ timeout: 20_000 });
      await desk.evaluate(`location.assign(${js(`/chats/${dm}`)})`);
      await desk.waitFor(
        `!!document.querySelector('textarea[aria-label="Write a message…"]')`,
        "the composer",
        30_000,
      );
    });

    const fromDesk = `from the program ${run}`;
    await step("the program's message reaches the browser decrypted", async () => {
      await desk.evaluate(typeAndSend(fromDesk));
      await browser.page
        .locator("[data-message-id]")
        .filter({ has: browser.page.locator("p", { hasText: fromDesk }) })
        .waitFor({ timeout: 15_000 });
    });

    const fromBrowser = `from the browser ${run}`;
    await step("the browser's answer reaches the program decrypted", async () => {
      const box = browser.page.getByRole("textbox", { name: "Write a message…" });
      await box.fill(fromBrowser);
      await box.press("Enter");
      await desk.waitFor(hasBubble(fromBrowser), "the answer in the program", 15_000);
    });

    await step("the program opens messages in its decrypt worker", async () => {
      assert(
        (await desk.evaluate(`window.__quorvinTest.decryptWorkerInline()`)) === false,
        "decryption fell back to inline",
      );
    });

    await step("a restart of the program keeps the history", async () => {
      desk.close();
      await stopProgram();
      desk = await startProgram();
      await desk.waitFor(
        `location.pathname.startsWith("/chats")`,
        "the signed-in frame after the restart",
        30_000,
      );
      await desk.evaluate(`location.assign(${js(`/chats/${dm}`)})`);
      await desk.waitFor(
        `${hasBubble(fromDesk)} && ${hasBubble(fromBrowser)}`,
        "both messages after the restart",
        30_000,
      );
      await eventually("the browser still to show both", async () =>
        (await browser.page.locator("[data-message-id] p").allTextContents()).join("\n").includes(fromDesk),
      );
    });
  });
} finally {
  await stopProgram();
  await stopHarness();
}
process.exit(report());
