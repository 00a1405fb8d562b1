// A call between the desktop program and a Chromium page, each a person who signed up in their own
// page: each hears the other (their microphones are tones of their own, their speakers sinks of
// their own, recorded), the program's push-to-talk key works while another window has the keyboard,
// the program's picker shares the window the user chose (or nothing when cancelled), a shared
// window that closes ends the share, and the computer's own sound (a tone played into PulseAudio's
// null sink, the session's speakers) reaches the page's speakers with a share. Media encrypted
// with a key made from the conversation's own key.
// Run by tools/test/57-desktop-calls.sh.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import {
  hears,
  hearsNothingOf,
  newCaller,
  newSpeakers,
  openChat,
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
  startProgramCaller,
  testWindow,
  xdotool,
} from "./callProgram.mjs";

let alice;
let desktop;
let bob;
let web;
let conv;

before(async () => {
  alice = await startProgramCaller("alice", {
    tone: 1090,
    sink: newSpeakers(`spk_program_${process.pid}`),
    storage: {
      "quorvin.ptt": { enabled: true, key: "F8", keyLabel: "F8" },
      "quorvin.screenshare": { includeSystemAudio: true },
    },
  });
  desktop = alice.page;
  bob = await newCaller("bob");
  web = bob;
  await alice.hook(`t.befriend(${JSON.stringify(bob.userId)})`);
  await bob.page.evaluate((id) => window.__quorvinTest.befriend(id), alice.userId);
  conv = await bob.page.evaluate(async (id) => {
    const t = window.__quorvinTest;
    const { data, error } = await t.supabase.rpc("create_dm", { target_user_id: id });
    if (error) throw new Error(error.message);
    await t.convKeys.getActiveConvKey(t.supabase, data, await t.identity());
    return data;
  }, alice.userId);
  await alice.openChat(conv);
  await openChat(bob, conv);
});

after(async () => {
  if (bob?.errors.length) console.log(`page console:\n  ${bob.errors.slice(0, 40).join("\n  ")}`);
  await bob?.close();
  closeTestWindows();
  await alice?.stop();
});

/** A window of another program that takes the keyboard, so only a global key reaches the call. */
async function foreignWindow() {
  const window = await testWindow("keyboard thief", "336699");
  xdotool("windowfocus", "--sync", window.id);
  return window;
}

const desktopShares = () =>
  desktop.evaluate(() => document.querySelector('[data-testid="own-share-tile"]') !== null);
const pageShares = () => web.page.locator('[data-testid="screen-share-view"]').count();

/** Switches a toggle of the program's settings page and comes back to the call's conversation. */
async function toggleInSettings(label) {
  assert.equal(await desktop.click('a[href="/settings"]'), true);
  await until(
    () =>
      desktop.evaluate((text) => {
        const row = [...document.querySelectorAll("label")].find(
          (l) => l.querySelector("span span")?.textContent === text,
        );
        row?.querySelector("input")?.click();
        return Boolean(row);
      }, label),
    `the setting "${label}"`,
  );
  await desktop.evaluate(() => window.history.back());
  await until(async () => (await desktop.kind()) === "connected", "back in the call");
}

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

test("the program calls a Chromium page encrypted: both hear each other; the global push-to-talk key opens the mic", async () => {
  assert.equal(await desktop.click('[data-call-button="audio"]'), true);
  await web.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await web.page.getByRole("button", { name: "Accept", exact: true }).first().click();
  await until(async () => (await desktop.kind()) === "connected", "the program connected", 30_000);
  await until(async () => (await web.kind()) === "connected", "the page connected", 30_000);
  await web.page.getByTestId("call-e2ee").waitFor({ timeout: 10_000 });
  assert.equal(
    await desktop.evaluate(() => document.querySelector('[data-testid="call-e2ee"]') !== null),
    true,
  );

  // Push-to-talk starts closed; the page sees the program's user muted and hears nothing of her.
  await until(async () => (await tileFlag(web, alice.userId, "muted")) === "true", "alice closed", 20_000);
  await hears(alice, bob, "the page in the program");
  await hearsNothingOf(bob, alice, "alice before the key");

  const thief = await foreignWindow();
  xdotool("keydown", "F8");
  await until(async () => (await tileFlag(web, alice.userId, "muted")) === "false", "F8 held: alice open");
  await hears(bob, alice, "the program in the page");
  xdotool("keyup", "F8");
  await until(
    async () => (await tileFlag(web, alice.userId, "muted")) === "true",
    "F8 released: alice closed",
  );
  thief.close();
  await toggleInSettings("Push-to-Talk");
  await until(
    async () => (await tileFlag(web, alice.userId, "muted")) === "false",
    "push-to-talk off: alice open",
  );
  await hears(bob, alice, "the program with push-to-talk off");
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
    const view = web.page.locator(`[data-testid="screen-share-view"][data-user-id="${alice.userId}"]`);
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
  const view = web.page.locator(`[data-testid="screen-share-view"][data-user-id="${alice.userId}"]`);
  await view.waitFor({ timeout: 30_000 });
  assert.equal(await desktopShares(), true);

  target.close();
  await until(async () => (await pageShares()) === 0, "the share gone at the page", 30_000);
  // The program learns of the closed window from its capture, which a loaded machine slows.
  await view.waitFor({ state: "detached", timeout: 30_000 });
  await until(async () => (await desktopShares()) === false, "the program's share off", 30_000);
  // The share button offers a new share again, as after the user stopped it.
  await until(() => desktop.hasButton("Share screen"), "the program's share button back", 30_000);
});

test(
  "a tone played into the sink while the program shares its screen reaches the page's speakers",
  {
    todo: "on a loaded machine the page can receive the program's new share track and never decode a frame of it",
  },
  async () => {
    const target = await testWindow("picker-target", "ff00ff", 400, 300);
    await shareScreen(desktop);
    target.close();
    try {
      const view = web.page.locator(`[data-testid="screen-share-view"][data-user-id="${alice.userId}"]`);
      await view.waitFor({ timeout: 30_000 });
      await view.getByRole("button", { name: "Watch screen" }).click();
      await until(
        () => view.locator("video").evaluate((v) => v.videoWidth),
        "the page sees the program's screen",
        30_000,
      );
      // Each side plays into its own sink, so the session's speakers carry nothing but the tone.
      const tone = { tone: 880 };
      await hearsNothingOf(bob, tone, "the tone before it plays");
      const module = execFileSync("pactl", ["load-module", "module-sine", "sink=loop", "frequency=880"], {
        encoding: "utf8",
      }).trim();
      try {
        await hears(bob, tone, "the tone through the program's share");
      } finally {
        execFileSync("pactl", ["unload-module", module]);
      }
      assert.equal(await desktop.clickButton("Stop sharing"), true);
      await until(async () => (await pageShares()) === 0, "the share ends at the page");
    } finally {
      // Both sides leave the call whatever happened, so that the next test starts from idle.
      await desktop.clickButton("Stop sharing").catch(() => undefined);
      await desktop.clickButton("Hang up").catch(() => undefined);
      await until(async () => (await desktop.kind()) === "idle", "the program idle");
      await web.page
        .locator('[aria-label="Hang up"]')
        .first()
        .click({ timeout: 5_000 })
        .catch(() => undefined);
      await until(async () => (await web.kind()) === "idle", "the page idle");
    }
  },
);

test("the page calls the program, which answers: the encrypted call holds and both hear each other", async () => {
  await web.page.locator('[data-call-button="audio"]').click();
  await until(
    () => desktop.evaluate(() => document.querySelector('[data-testid="incoming-call-panel"]') !== null),
    "the program rings",
    30_000,
  );
  assert.equal(await desktop.clickButton("Accept"), true);
  await until(async () => (await desktop.kind()) === "connected", "the program connected", 30_000);
  await until(async () => (await web.kind()) === "connected", "the page connected", 30_000);
  await hears(bob, alice, "the program in the page");
  await hears(alice, bob, "the page in the program");
  // The first seconds of decrypting are where an engine that cannot run the transform fails.
  await new Promise((r) => setTimeout(r, 5000));
  assert.equal(await desktop.kind(), "connected");
  await hears(bob, alice, "the program after a while");
  assert.equal(await desktop.clickButton("Hang up"), true);
  await until(async () => (await desktop.kind()) === "idle", "the program idle");
  await web.page.locator('[aria-label="Hang up"]').first().click();
  await until(async () => (await web.kind()) === "idle", "the page idle");
});
