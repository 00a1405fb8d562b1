// A call between the desktop program and a Chromium page: each hears the other, the program's
// push-to-talk key works while another window has the keyboard, the program's picker shares the
// window the user chose (or nothing when cancelled), a shared window that closes ends the share,
// and the computer's own sound (played into PulseAudio's null sink, the session's speakers)
// reaches the page with a share.
// Run by tools/test/57-desktop-calls.sh.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import {
  energyOver,
  launchBrowser,
  newGroup,
  newUser,
  openPage,
  tileFlag,
  until,
} from "../calls/harness.mjs";
import {
  closeTestWindows,
  magenta,
  openPicker,
  pickerTitle,
  findWindow,
  pixelsNear,
  shareScreen,
  startCallProgram,
  testWindow,
  xdotool,
} from "./callProgram.mjs";

let program;
let desktop;
let browser;
let web;
let alice;
let bob;
let conv;

before(async () => {
  [alice, bob] = await Promise.all([newUser("alice"), newUser("bob")]);
  conv = newGroup([alice, bob], "desktop call");
  program = await startCallProgram(alice, conv);
  desktop = program.page;
  browser = await launchBrowser();
  web = await openPage(browser, bob, conv, "bob");
});

after(async () => {
  if (web?.errors.length) console.log(`page console:\n  ${web.errors.join("\n  ")}`);
  await web?.close();
  await browser?.close();
  closeTestWindows();
  await program?.stop();
});

/** A window of another program that takes the keyboard, so only a global key reaches the call. */
async function foreignWindow() {
  const window = await testWindow("keyboard thief", "336699");
  xdotool("windowfocus", "--sync", window.id);
  return window;
}

const desktopShares = () =>
  desktop.evaluate(() => window.callHarness.call().room.localParticipant.isScreenShareEnabled);
const pageShares = () => web.page.evaluate(() => window.callHarness.call().remoteScreenShares.length);

/** The colour in the middle of the program's share as the page plays it. */
function middleOfShare(view) {
  return view.locator("video").evaluate((v) => {
    const canvas = document.createElement("canvas");
    canvas.width = v.videoWidth;
    canvas.height = v.videoHeight;
    const context = canvas.getContext("2d");
    context.drawImage(v, 0, 0);
    return [...context.getImageData(v.videoWidth >> 1, v.videoHeight >> 1, 1, 1).data.slice(0, 3)];
  });
}

test("the program calls a Chromium page: both hear each other; the global push-to-talk key opens the mic", async () => {
  await desktop.evaluate(() => window.callHarness.setPtt(true, "F8"));
  assert.equal(await desktop.click('[data-call-button="audio"]'), true);
  await web.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await web.page.getByRole("button", { name: "Accept", exact: true }).first().click();
  await until(async () => (await desktop.kind()) === "connected", "the program connected", 30_000);
  await until(async () => (await web.kind()) === "connected", "the page connected", 30_000);

  // Push-to-talk starts closed; the page sees the program's user muted.
  await until(async () => (await tileFlag(web, alice.id, "muted")) === "true", "alice closed", 20_000);
  const heard = { page: { evaluate: (fn, arg) => desktop.evaluate(fn, arg) } };
  await until(
    async () => (await energyOver(heard, bob.id, "microphone", 1000)) > 0.001,
    "the program hears the page",
  );

  const thief = await foreignWindow();
  xdotool("keydown", "F8");
  await until(async () => (await tileFlag(web, alice.id, "muted")) === "false", "F8 held: alice open");
  await until(
    async () => (await energyOver(web, alice.id, "microphone", 1000)) > 0.001,
    "the page hears the program",
  );
  xdotool("keyup", "F8");
  await until(async () => (await tileFlag(web, alice.id, "muted")) === "true", "F8 released: alice closed");
  thief.close();
  await desktop.evaluate(() => window.callHarness.setPtt(false, "F8"));
  await until(
    async () => (await tileFlag(web, alice.id, "muted")) === "false",
    "push-to-talk off: alice open",
  );
});

test("cancelling the program's picker shares nothing", async () => {
  await openPicker(desktop);
  xdotool("key", "Escape");
  await until(() => findWindow(pickerTitle) === null, "the picker closed");
  // Long enough for a share that was wrongly started to reach the page.
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal(await desktopShares(), false);
  assert.equal(await pageShares(), 0);
});

test("the program's picker lists a window by title with its preview, and sharing it sends that window", async () => {
  const target = await testWindow("picker-target", "ff00ff", 400, 300);
  try {
    const picker = await openPicker(desktop);
    // The window's own preview and its part of the screen's preview, both magenta.
    await until(() => pixelsNear(picker, magenta) > 10_000, "the window's preview in the picker", 20_000);
    xdotool("type", "--delay", "40", "picker-target");
    xdotool("key", "Return");
    const view = web.page.locator(`[data-testid="screen-share-view"][data-user-id="${alice.id}"]`);
    await view.waitFor({ timeout: 30_000 });
    await view.getByRole("button", { name: "Watch screen" }).click();
    await until(
      async () => {
        const [r, g, b] = await middleOfShare(view);
        return r > 200 && g < 70 && b > 200;
      },
      "the page sees the magenta window",
      30_000,
    );
    assert.equal(await desktop.clickButton("Stop sharing"), true);
    await until(async () => (await pageShares()) === 0, "the share ends at the page");
  } finally {
    target.close();
  }
});

test("a shared window that closes ends the share as stopping it does, on both sides", async () => {
  const target = await testWindow("closing-target", "ff00ff", 400, 300);
  const picker = await openPicker(desktop);
  await until(() => pixelsNear(picker, magenta) > 10_000, "the window's preview in the picker", 20_000);
  xdotool("type", "--delay", "40", "closing-target");
  xdotool("key", "Return");
  const view = web.page.locator(`[data-testid="screen-share-view"][data-user-id="${alice.id}"]`);
  await view.waitFor({ timeout: 30_000 });
  assert.equal(await desktopShares(), true);

  target.close();
  await until(async () => (await pageShares()) === 0, "the share gone at the page", 30_000);
  await view.waitFor({ state: "detached", timeout: 10_000 });
  await until(async () => (await desktopShares()) === false, "the program's share off", 10_000);
  // The share button offers a new share again, as after the user stopped it.
  await until(() => desktop.hasButton("Share screen"), "the program's share button back", 10_000);
});

test("a tone played into the sink while the program shares its screen reaches the page as sound", async () => {
  await desktop.evaluate(() => window.callHarness.setShareAudio(true));
  const target = await testWindow("picker-target", "ff00ff", 400, 300);
  await shareScreen(desktop);
  target.close();
  const view = web.page.locator(`[data-testid="screen-share-view"][data-user-id="${alice.id}"]`);
  await view.waitFor({ timeout: 30_000 });
  await view.getByRole("button", { name: "Watch screen" }).click();
  await until(
    () => view.locator("video").evaluate((v) => v.videoWidth),
    "the page sees the program's screen",
    30_000,
  );
  await until(
    () =>
      web.page
        .evaluate(
          (id) => window.callHarness.call().room.remoteParticipants.get(id)?.audioTrackPublications.size,
          alice.id,
        )
        .then((n) => n >= 2),
    "the share's sound published",
  );

  // Both deafen so that nothing but the tone plays into the sink (the program's own playback of
  // the page would come back round through the share).
  assert.equal(await desktop.clickButton("Deafen"), true);
  await web.page.getByRole("button", { name: "Deafen", exact: true }).first().click();
  await until(
    async () => (await energyOver(web, alice.id, "screen_share_audio", 1000)) < 0.005,
    "the share's sound quiet",
    20_000,
  );
  const module = execFileSync("pactl", ["load-module", "module-sine", "sink=loop", "frequency=880"], {
    encoding: "utf8",
  }).trim();
  try {
    await until(
      async () => (await energyOver(web, alice.id, "screen_share_audio", 1000)) > 0.05,
      "the tone heard at the page",
      20_000,
    );
  } finally {
    execFileSync("pactl", ["unload-module", module]);
  }
  assert.equal(await desktop.clickButton("Stop sharing"), true);
  await until(
    async () => (await web.page.evaluate(() => window.callHarness.call().remoteScreenShares.length)) === 0,
    "the share ends at the page",
  );
  assert.equal(await desktop.clickButton("Hang up"), true);
  await until(async () => (await desktop.kind()) === "idle", "the program idle");
});
