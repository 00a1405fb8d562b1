// Text messaging between the desktop program (its web view driven over the DevTools protocol) and
// a Chromium page, both against one local backend. Settings from the environment (see
// tools/test/55-desktop-messaging.sh).
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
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
// The backend's folder of this run (tools/lib/backend.sh), so the suite can take it away.
const backendDir = process.env.E2E_BACKEND_DIR;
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

/** Stops this run's localbase (killed after 5 s) and waits until it is gone, at most 10 s. */
async function stopLocalbase() {
  if (!backendDir) throw new Error("E2E_BACKEND_DIR is needed");
  const pid = Number(readFileSync(`${backendDir}/localbase.pid`, "utf8").trim());
  // Gone once it is no longer running; it may linger as a zombie until its parent reaps it.
  const running = () => {
    try {
      return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
    } catch {
      return false;
    }
  };
  process.kill(pid, "SIGTERM");
  for (let i = 0; i < 100 && running(); i++) {
    if (i === 50) process.kill(pid, "SIGKILL");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (running()) throw new Error("localbase did not stop");
}

/** Opens the conversation search, types the query as a user would, and gives the counter's text. */
const searchFor = (query) => `(async () => {
  let field = document.querySelector('input[aria-label="Search in conversation…"]');
  if (!field) {
    document.querySelector('button[aria-label="Search"]').click();
    await new Promise((resolve) => setTimeout(resolve, 100));
    field = document.querySelector('input[aria-label="Search in conversation…"]');
  }
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  set.call(field, ${js(query)});
  field.dispatchEvent(new Event("input", { bubbles: true }));
})()`;
const searchCounter = `document.querySelector('[role="search"] [aria-live="polite"]')?.textContent ?? ""`;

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

    // The newest 100 come from the backend; what came before stays in the program's cache.
    const newer = Array.from({ length: 100 }, (_, i) => `filler ${i} ${run}`);
    const newest = newer.at(-1);
    await step("an older message out of view is found in the local cache", async () => {
      await browser.page.evaluate(({ id, texts }) => window.__quorvinTest.sendTexts(id, texts), {
        id: dm,
        texts: newer,
      });
      await desk.evaluate(`location.reload()`);
      await desk.waitFor(
        `${hasBubble(newest)} && !${hasBubble(fromBrowser)}`,
        "the newest 100 without the older messages",
        60_000,
      );
      await desk.evaluate(searchFor(`browser ${run}`));
      await desk.waitFor(`${searchCounter} === "1 / 1"`, "one cached hit", 15_000);
    });

    await step(
      "with the backend stopped, a restart shows the cached messages and finds the old one",
      async () => {
        await stopLocalbase();
        desk.close();
        await stopProgram();
        desk = await startProgram();
        // Where the program stood, for a failure: its route and what the list shows.
        const state = () =>
          desk.evaluate(
            `location.pathname + ", " + document.querySelectorAll("[data-message-id]").length + " bubbles, old ones " + (${hasBubble(fromBrowser)} && ${hasBubble(fromDesk)})`,
          );
        const offline = async (condition, what) => {
          try {
            await desk.waitFor(condition, what, 90_000);
          } catch (err) {
            throw new Error(`${err instanceof Error ? err.message : String(err)} (at ${await state()})`, {
              cause: err,
            });
          }
        };
        await offline(`location.pathname.startsWith("/chats")`, "the signed-in frame offline");
        await desk.evaluate(`location.assign(${js(`/chats/${dm}`)})`);
        await offline(
          `${hasBubble(newest)} && ${hasBubble(fromBrowser)} && ${hasBubble(fromDesk)}`,
          "the cached messages offline",
        );
        await desk.evaluate(searchFor(`BROWSER ${run.toUpperCase()}`));
        await desk.waitFor(`${searchCounter} === "1 / 1"`, "the old message found offline", 15_000);
        await desk.evaluate(searchFor(`filler ${run}`));
        await desk.waitFor(`${searchCounter} === "1 / 100"`, "every filler found offline", 15_000);
      },
    );
  });
} finally {
  await stopProgram();
  await stopHarness();
}
process.exit(report());
