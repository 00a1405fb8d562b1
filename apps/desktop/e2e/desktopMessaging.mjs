// Text messaging between the desktop program (its web view driven over the DevTools protocol) and
// a Chromium page, both against one local backend: the program's local cache after live changes,
// deletions and offline starts, its search, and its tray count. Settings from the environment
// (see tools/test/55-desktop-messaging.sh).
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { connectPage, waitForPageTarget } from "./cdp.mjs";
import {
  assert,
  env,
  eventually,
  newMember,
  openConversationPage,
  report,
  scenario,
  startHarness,
  stopHarness,
} from "./harness.mjs";
import { startLocalbase, stopLocalbase } from "./localbase.mjs";
import { mailFiles, waitForMail } from "./mail.mjs";
import { trayAddress, trayToolTip } from "./program.mjs";

const command = JSON.parse(process.env.DESKTOP_COMMAND ?? "[]");
const trayOut = process.env.DESKTOP_TRAY_OUT;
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

/** Stops the program and starts it again; gives its new page. */
async function restartProgram(page) {
  page.close();
  await stopProgram();
  return startProgram();
}

const js = (value) => JSON.stringify(value);
// The own text of a message bubble, not a quote of it.
const hasBubble = (text) =>
  `[...document.querySelectorAll("[data-message-id] p")].some((p) => p.textContent.includes(${js(text)}))`;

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
/** Whether the bubble holding the text is the highlighted search hit. */
const highlighted = (text) =>
  `[...document.querySelectorAll("[data-message-id]")].some((b) => [...b.querySelectorAll("p")].some((p) => p.textContent.includes(${js(text)})) && b.className.includes("ring-amber-400"))`;
const searchClosed = `(() => { const close = document.querySelector('[role="search"] button[aria-label="Close"]'); if (close) close.click(); return true; })()`;

/** Waits in the program's page; a time-out says where the page stood and what it last logged. */
async function deskWait(page, condition, what, timeoutMs) {
  try {
    return await page.waitFor(condition, what, timeoutMs);
  } catch (err) {
    const at = await page
      .evaluate(
        `location.pathname + ", " + document.querySelectorAll("[data-message-id]").length + " bubbles, showing: " + document.body.innerText.replace(/\\s+/g, " ").slice(0, 300)`,
      )
      .catch(() => "no page");
    const logged = page.consoleLines
      .slice(-8)
      .map((line) => line.split("\n")[0])
      .join(" | ");
    throw new Error(`${err instanceof Error ? err.message : String(err)} (at ${at}; logged: ${logged})`, {
      cause: err,
    });
  }
}

/** The tray's tooltip text as the session bus gives it. */
const tooltip = () => trayToolTip(trayAddress(readFileSync(trayOut, "utf8")));

/** The program's cache files (the database and its log), wherever the SQL plugin keeps them. */
function cacheFiles(dir = process.env.HOME) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...cacheFiles(path));
    else if (entry.name.startsWith("quorvin-cache.db")) found.push(path);
  }
  return found;
}

/** Rows of the program's cache through its own SQL plugin (test builds: the page's hook). */
const cacheRows = (query, values = []) => `window.__quorvinTest.cacheSelect(${js(query)}, ${js(values)})`;

/** Types into the composer as a user would and sends with Enter. */
const typeAndSend = (text) => `(() => {
  const box = document.querySelector('textarea[aria-label="Write a message…"]');
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  set.call(box, ${js(text)});
  box.dispatchEvent(new Event("input", { bubbles: true }));
  box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
})()`;

const browserBubble = (page, text) =>
  page.locator("[data-message-id]").filter({ has: page.locator("p", { hasText: text }) });
async function browserMenu(page, text, item) {
  // At the bubble's corner: the action bar of the bubble below (edited last, so still shown)
  // floats over the middle of this one.
  await browserBubble(page, text).click({ button: "right", position: { x: 6, y: 6 } });
  await page.getByRole("menuitem", { name: item }).click();
}
async function browserSay(page, text) {
  const box = page.getByRole("textbox", { name: "Write a message…" });
  await box.fill(text);
  await box.press("Enter");
}

await startHarness();
try {
  await scenario("desktop and browser", async (step, open) => {
    let desk, browser, dm;
    const name = `dk_${Date.now().toString(36)}`;
    /** Sends the sign-in form and enters the mailed code as the user would. */
    const sendAndEnterCode = async () => {
      const before = mailFiles(env.mailDir);
      await desk.click('form button[type="submit"]');
      const mail = await waitForMail(env.mailDir, `${name}@example.com`, before);
      await deskWait(desk, `!!document.querySelector("#otp")`, "the code box");
      await desk.fill("#otp", mail.code);
      await desk.evaluate(
        `document.querySelector("#otp").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }))`,
      );
    };
    const run = Date.now().toString(36);

    await step("a user signs up and registers the desktop program", async () => {
      desk = await startProgram();
      await deskWait(
        desk,
        `location.pathname === "/auth" && !!document.querySelector("#email")`,
        "the sign-in page",
        30_000,
      );
      await desk.fill("#email", `${name}@example.com`);
      await desk.fill("#username", name);
      await sendAndEnterCode();
      await deskWait(desk, `!!document.querySelector("#device-name")`, "device set-up", 60_000);
      await desk.click('form button[type="submit"]');
      await deskWait(desk, `!!document.querySelector("aside.shell-rail")`, "the signed-in frame", 30_000);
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
      // The new device's backup offer, over the list's corner, is declined as a user would.
      await openConversationPage(browser, dm);
      await desk.evaluate(`location.assign(${js(`/chats/${dm}`)})`);
      await deskWait(
        desk,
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
    /** Opens the conversation in the program and waits for both first messages. */
    const openWithBoth = async (what, timeoutMs) => {
      await desk.evaluate(`location.assign(${js(`/chats/${dm}`)})`);
      await deskWait(desk, `${hasBubble(fromDesk)} && ${hasBubble(fromBrowser)}`, what, timeoutMs);
    };
    await step("the browser's answer reaches the program decrypted", async () => {
      const box = browser.page.getByRole("textbox", { name: "Write a message…" });
      await box.fill(fromBrowser);
      await box.press("Enter");
      await deskWait(desk, hasBubble(fromBrowser), "the answer in the program", 15_000);
    });

    await step("the program opens messages in its decrypt worker", async () => {
      assert(
        (await desk.evaluate(`window.__quorvinTest.decryptWorkerInline()`)) === false,
        "decryption fell back to inline",
      );
    });

    await step(
      "offline straight after sign-up, the program starts signed in with what it saw live",
      async () => {
        await stopLocalbase();
        desk = await restartProgram(desk);
        // Not device set-up: the device registered at sign-up is known without the backend.
        await deskWait(desk, `location.pathname.startsWith("/chats")`, "the signed-in frame offline", 60_000);
        // Its own message and the answer that came live, both from the cache.
        await openWithBoth("the messages seen live, from the cache", 60_000);
        startLocalbase();
      },
    );

    await step("a restart of the program keeps the history", async () => {
      desk = await restartProgram(desk);
      await deskWait(
        desk,
        `location.pathname.startsWith("/chats")`,
        "the signed-in frame after the restart",
        30_000,
      );
      await openWithBoth("both messages after the restart", 30_000);
      await eventually("the browser still to show both", async () =>
        (await browser.page.locator("[data-message-id] p").allTextContents()).join("\n").includes(fromDesk),
      );
    });

    const doomed = `delete me ${run}`;
    const editable = `edit me ${run}`;
    const edited = `edited qjn${run}`;
    const fleeting = `qjz${run}fleeting`;
    const accented = `Grüße aus Zürich qja${run}`;
    await step(
      "edits, deletions and expiries seen live reach the cache, and deleted texts leave it",
      async () => {
        for (const t of [doomed, editable, accented]) await browserSay(browser.page, t);
        await browserSay(browser.page, `/tempmsg 5 ${fleeting}`);
        await deskWait(
          desk,
          `${hasBubble(doomed)} && ${hasBubble(editable)} && ${hasBubble(fleeting)} && ${hasBubble(accented)}`,
          "the new messages in the program",
          20_000,
        );
        await browserMenu(browser.page, editable, "Edit");
        const box = browser.page.getByRole("textbox", { name: "Edit" });
        await box.fill(edited);
        await box.press("Enter");
        await browserMenu(browser.page, doomed, "Delete");
        await deskWait(
          desk,
          `${hasBubble(edited)} && !${hasBubble(doomed)} && !${hasBubble(fleeting)}`,
          "the edit, the deletion and the expiry in the program",
          30_000,
        );
        // Nothing of the deleted or the expired text is left in the cache: not its row, not its index.
        const rows = await desk.evaluate(
          cacheRows(
            "SELECT plaintext, deleted_at IS NOT NULL AS deleted FROM messages WHERE conversation_id = $1",
            [dm],
          ),
        );
        const texts = rows.map((r) => r.plaintext ?? "").join("\n");
        assert(texts.includes(edited), "the edit is not in the cache");
        assert(!texts.includes(editable), "the text before the edit is still in the cache");
        await eventually(
          "the expired and the deleted text to leave the cache",
          async () => {
            const now = await desk.evaluate(
              cacheRows("SELECT plaintext FROM messages WHERE conversation_id = $1", [dm]),
            );
            const all = now.map((r) => r.plaintext ?? "").join("\n");
            return !all.includes(doomed) && !all.includes(fleeting);
          },
          20_000,
        );
        for (const [query, counter] of [
          [doomed, "No matches"],
          [fleeting, "No matches"],
          [edited, "1 / 1"],
        ]) {
          await desk.evaluate(searchFor(query));
          await deskWait(desk, `${searchCounter} === ${js(counter)}`, `"${counter}" for "${query}"`, 15_000);
        }
        await desk.evaluate(searchClosed);
      },
    );

    // The newest 100 come from the backend; what came before stays in the program's cache.
    const newer = Array.from({ length: 100 }, (_, i) => `filler ${i} ${run}`);
    const newest = newer.at(-1);
    await step("an older message out of view is found in the local cache", async () => {
      await browser.page.evaluate(({ id, texts }) => window.__quorvinTest.sendTexts(id, texts), {
        id: dm,
        texts: newer,
      });
      await desk.evaluate(`location.reload()`);
      await deskWait(
        desk,
        `${hasBubble(newest)} && !${hasBubble(fromBrowser)}`,
        "the newest 100 without the older messages",
        60_000,
      );
      await desk.evaluate(searchFor(`browser ${run}`));
      await deskWait(desk, `${searchCounter} === "1 / 1"`, "one cached hit", 15_000);
      // Counted, and also shown: brought into the list and highlighted.
      await deskWait(desk, highlighted(fromBrowser), "the old message highlighted", 15_000);
      // Accents and case aside, the page and the cache find alike, in the program and the browser.
      await desk.evaluate(searchFor(`zuri qja${run}`));
      await deskWait(desk, `${searchCounter} === "1 / 1"`, "the accented message", 15_000);
      await deskWait(desk, highlighted(accented), "the accented message highlighted", 15_000);
      await desk.evaluate(searchClosed);
      await browser.page.getByRole("button", { name: "Search" }).click();
      await browser.page.getByRole("searchbox", { name: "Search in conversation…" }).fill(`zuri qja${run}`);
      await browser.page
        .locator('[role="search"] [aria-live="polite"]')
        .filter({ hasText: "1 / 1" })
        .waitFor({ timeout: 15_000 });
      await browser.page.getByRole("button", { name: "Close" }).click();
    });

    await step("scrolling up in the program loads older messages until the first", async () => {
      await desk.evaluate(`location.reload()`);
      await deskWait(desk, `${hasBubble(newest)} && !${hasBubble(fromDesk)}`, "the newest 100 again", 60_000);
      await deskWait(
        desk,
        `(() => { const list = document.querySelector('[role="log"]'); list.dispatchEvent(new WheelEvent("wheel", { deltaY: -1000, bubbles: true })); list.scrollTop = 0; list.dispatchEvent(new Event("scroll")); return ${hasBubble(fromDesk)}; })()`,
        "the first message after scrolling up",
        30_000,
      );
    });

    await step("a muted group stays out of the tray's count, and signing out clears it", async () => {
      const group = await browser.page.evaluate(
        (id) => window.__quorvinTest.createGroup("quiet", [id]),
        await desk.evaluate(`window.__quorvinTest.identity().then((i) => i.userId)`),
      );
      await desk.evaluate(`(async () => {
        const t = window.__quorvinTest;
        const { userId } = await t.identity();
        const until = new Date(Date.now() + 3_600_000).toISOString();
        const { error } = await t.supabase.from("conversation_members").update({ muted_until: until })
          .eq("conversation_id", ${js(group)}).eq("user_id", userId);
        if (error) throw new Error(error.message);
      })()`);
      await desk.evaluate(`location.assign("/chats")`);
      await deskWait(desk, `!!document.querySelector("aside.shell-rail")`, "the conversation list", 30_000);
      await browser.page.evaluate(({ id, texts }) => window.__quorvinTest.sendTexts(id, texts), {
        id: group,
        texts: [`into the muted group ${run}`],
      });
      await deskWait(
        desk,
        `!!document.querySelector('[aria-label="Unread: 1"]')`,
        "the muted row's count",
        20_000,
      );
      await eventually("the tooltip without a count", async () => /'Quorvin'/.test(await tooltip()), 10_000);
      await browser.page.evaluate(({ id, texts }) => window.__quorvinTest.sendTexts(id, texts), {
        id: dm,
        texts: [`into the direct conversation ${run}`],
      });
      await eventually(
        'the tooltip "Quorvin · 1 neu"',
        async () => (await tooltip()).includes("Quorvin · 1 neu"),
        20_000,
      );
      await desk.evaluate(`document.querySelector('button[aria-label="Sign out"]').click()`);
      await deskWait(desk, `location.pathname === "/auth"`, "the sign-in page", 30_000);
      await eventually(
        'the tooltip "Quorvin" once signed out',
        async () => /'Quorvin'/.test(await tooltip()),
        10_000,
      );
      // Back in: the device is still this installation's.
      await desk.evaluate(`document.querySelectorAll('[role="tab"]')[1].click()`);
      await desk.fill("#email", `${name}@example.com`);
      await sendAndEnterCode();
      await deskWait(desk, `location.pathname.startsWith("/chats")`, "the signed-in frame again", 30_000);
    });

    await step(
      "with the backend stopped, a restart shows the cached messages and finds the old one",
      async () => {
        await stopLocalbase();
        desk = await restartProgram(desk);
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
        await deskWait(desk, `${searchCounter} === "1 / 1"`, "the old message found offline", 15_000);
        await deskWait(desk, highlighted(fromBrowser), "the old message highlighted offline", 15_000);
        await desk.evaluate(searchFor(`filler ${run}`));
        await deskWait(desk, `${searchCounter} === "1 / 100"`, "every filler found offline", 15_000);
        await desk.evaluate(searchFor(doomed));
        await deskWait(
          desk,
          `${searchCounter} === "No matches"`,
          "the deleted message not found offline",
          15_000,
        );
        await deskWait(desk, `${hasBubble(edited)}`, "the edit offline", 15_000);
      },
    );

    await step("the program's files hold nothing of the deleted and the expired text", async () => {
      desk.close();
      await stopProgram();
      const files = cacheFiles();
      assert(
        files.some((f) => f.endsWith("quorvin-cache.db")),
        `no cache database among ${files}`,
      );
      for (const file of files) {
        const bytes = readFileSync(file);
        for (const gone of [`qjz${run}`, doomed, editable]) {
          assert(!bytes.includes(Buffer.from(gone)), `"${gone}" is still in ${file}`);
        }
      }
      assert(
        readFileSync(files.find((f) => f.endsWith("quorvin-cache.db"))).includes(Buffer.from(`qja${run}`)),
        "the file is not where the messages are",
      );
    });
  });
} finally {
  await stopProgram();
  await stopHarness();
}
process.exit(report());
