// People and conversations inside the desktop program under a desktop session, with a second user
// in Chromium: the update banner offers a signed update from a local HTTPS update server, refuses
// one with a bad signature and installs a good one; a message from the other user raises the
// row's badge, the rail's and the tray's tooltip; the friends and admin pages work in the program.
// Settings from the environment (see tools/test/54-desktop-people.sh).
import { spawn, execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createSteps } from "./steps.mjs";
import { launchProgram, need, signUpInProgram, trayToolTip } from "./program.mjs";
import { launchBrowser } from "./browser.mjs";
import { registerDevice, signUp, newUser, eventually, assert } from "./harness.mjs";
import { sendMessage } from "./scenarios/people.mjs";
import { loadUpdateFixtures, startUpdateServer } from "./updateServer.mjs";

const command = JSON.parse(need("DESKTOP_COMMAND"));
const debugPort = Number(need("DESKTOP_DEBUG_PORT"));
const mailDir = need("MAIL_DIR");
const watcherBinary = need("DESKTOP_FAKE_WATCHER");
const installTarget = need("UPDATE_INSTALL_TARGET");
const updatePort = Number(need("UPDATE_PORT"));
const { certificate, keys } = loadUpdateFixtures(need("UPDATE_DIR"));

const { step, report } = createSteps(
  () => desk?.evaluate(`location.href + " | " + document.body.innerText.slice(0, 400)`) ?? "no page",
);

// The tray host of the session: a StatusNotifierWatcher that prints the items it meets.
const watcher = spawn(watcherBinary, [], { stdio: ["ignore", "pipe", "inherit"] });
const watcherLines = [];
watcher.stdout.on("data", (chunk) => watcherLines.push(...String(chunk).split("\n").filter(Boolean)));
await eventually("the tray host", async () => watcherLines.includes("ready"));

// The tooltip of the newest tray item the host has seen.
async function trayTooltip() {
  const item = watcherLines.filter((l) => l.startsWith("item ")).at(-1);
  if (!item) throw new Error(`no tray item; the tray host said: ${watcherLines.join(" / ")}`);
  const [, service, path] = item.split(" ");
  const out = await trayToolTip({ service, path });
  return /'(Quorvin[^']*)'/.exec(out)?.[1] ?? out;
}

/** Waits until the tray's tooltip reads `expected`; a failure says what it read last. */
const trayTooltipIs = (expected) =>
  eventually(
    `the tray's tooltip "${expected}"`,
    async () => {
      const seen = await trayTooltip();
      if (seen !== expected) throw new Error(`it reads ${JSON.stringify(seen)}`);
      return true;
    },
    30_000,
  );

const update = await startUpdateServer({ port: updatePort, certificate, keys });
update.release.goodSignature = false;

const program = await launchProgram({ command, debugPort });
const desk = program.page;
const browser = await launchBrowser();
const text = (needle) => `document.body.innerText.includes(${JSON.stringify(needle)})`;
const clickText = (selector, label) =>
  desk.evaluate(`(() => {
    const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) =>
      (e.getAttribute("aria-label") ?? e.textContent ?? "").trim() === ${JSON.stringify(label)});
    if (!el) throw new Error("no " + ${JSON.stringify(label)});
    el.click();
  })()`);

const ann = newUser("dsk");
let annId, bob;

try {
  await step("signing up and registering the device inside the program", async () => {
    await signUpInProgram(desk, mailDir, ann);
    await desk.click('form button[type="submit"]');
    await desk.waitFor(
      `location.pathname.startsWith("/chats") && !!document.querySelector("aside.shell-rail")`,
      "the chats",
      // The device's keys are made and its vault written first: long on a busy machine.
      60_000,
    );
    annId = await desk.evaluate(`window.__quorvinTest.identity().then((id) => id.userId)`);
  });

  await step("the update banner offers the server's signed update and refuses a bad signature", async () => {
    const before = readFileSync(installTarget);
    await desk.waitFor(text("Update available · v99.0.0"), "the update offer", 20_000);
    assert(await desk.evaluate(text("Faster and friendlier.")), "no release notes");
    await clickText("button", "Install & restart");
    await desk.waitFor(
      `!![...document.querySelectorAll('[role="status"] .text-rose-500')].length`,
      "the refusal",
      30_000,
    );
    assert(Buffer.compare(readFileSync(installTarget), before) === 0, "a badly signed update was installed");
  });

  await step("a well signed update downloads with progress and replaces the program file", async () => {
    update.release.goodSignature = true;
    await desk.evaluate("location.reload()");
    await desk.waitFor(text("Update available · v99.0.0"), "the update offer after a reload", 30_000);
    await clickText("button", "Install & restart");
    await eventually(
      "the installed update",
      async () => Buffer.compare(readFileSync(installTarget), update.release.body) === 0,
      30_000,
    );
    // "Installing…" follows only a download whose progress reached its full length. The last
    // progress event may be drawn a moment after the file is written.
    await desk.waitFor(text("Installing…"), "the full progress shown", 10_000);
  });

  await step("a friend in a browser: the friends page of the program shows the friendship", async () => {
    const context = await browser.newInstallation();
    const page = await context.newPage();
    const user = newUser("dbr");
    await signUp(page, user);
    await registerDevice(page);
    bob = {
      page,
      user,
      userId: await page.evaluate(() => window.__quorvinTest.identity().then((id) => id.userId)),
    };
    await page.evaluate((id) => window.__quorvinTest.befriend(id), annId);
    await desk.evaluate(`window.__quorvinTest.befriend(${JSON.stringify(bob.userId)})`);
    await desk.evaluate(
      `history.pushState({}, "", "/friends"); dispatchEvent(new PopStateEvent("popstate"))`,
    );
    await desk.waitFor(text(`@${user.username}`), "the friend on the friends page", 20_000);
  });

  await step(
    "a message from the friend raises the row's badge, the rail's and the tray's tooltip",
    async () => {
      const dm = await bob.page.evaluate(
        (id) => window.__quorvinTest.supabase.rpc("create_dm", { target_user_id: id }).then((r) => r.data),
        annId,
      );
      await desk.evaluate(
        `history.pushState({}, "", "/chats"); dispatchEvent(new PopStateEvent("popstate"))`,
      );
      await desk.waitFor(text(`@${bob.user.username}`), "the conversation row", 20_000);
      await trayTooltipIs("Quorvin");
      await sendMessage(bob, dm);
      await desk.waitFor(`!!document.querySelector('[aria-label="Unread: 1"]')`, "the row's badge", 20_000);
      await desk.waitFor(`!!document.querySelector('a[aria-label="Chats (1)"]')`, "the rail's badge");
      await trayTooltipIs("Quorvin · 1 neu");
    },
  );

  await step("the admin page opens in the program for an administrator", async () => {
    execFileSync("psql", [
      "-X",
      "-At",
      "-c",
      `update public.profiles set is_admin = true where user_id = '${annId}'`,
    ]);
    await desk.evaluate("location.assign('/admin')");
    await desk.waitFor(text("Admin panel"), "the admin page", 30_000);
    await desk.waitFor(text(`@${bob.user.username}`), "the users card");
  });
} finally {
  await browser.close();
  await program.stop();
  watcher.kill("SIGTERM");
  update.close();
}

process.exit(report());
