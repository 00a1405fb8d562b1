// A call between the desktop program and a Chromium page, each a person who signed up in their own
// page: each hears the other (their microphones are tones of their own, their speakers sinks of
// their own, recorded), the program's push-to-talk key works while another window has the keyboard,
// the program's picker shares the window the user chose (or nothing when cancelled), a shared
// window that closes ends the share, and the computer's own sound (a tone played into PulseAudio's
// null sink, the session's speakers) reaches the page's speakers with a share. Media encrypted
// with a key made from the conversation's own key. Each test has a call of its own, which both
// sides leave whatever happened, so that one failure does not carry over into the next test.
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

/** Switches a toggle of the program's settings page and comes back to the conversation. */
async function toggleInSettings(label) {
  const inCall = (await desktop.kind()) === "connected";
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
  if (inCall) await until(async () => (await desktop.kind()) === "connected", "back in the call");
  else await until(() => desktop.evaluate(() => location.pathname.startsWith("/chats/")), "back in the chat");
}

const pushToTalkOn = () =>
  desktop.evaluate(() => JSON.parse(window.localStorage.getItem("quorvin.ptt") ?? "{}").enabled === true);

/** The program calls the page, which answers: both connected, encrypted. */
async function callThePage() {
  assert.equal(await desktop.click('[data-call-button="audio"]'), true);
  await web.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await web.page.getByRole("button", { name: "Accept", exact: true }).first().click();
  await until(async () => (await desktop.kind()) === "connected", "the program connected", 30_000);
  await until(async () => (await web.kind()) === "connected", "the page connected", 30_000);
}

/** Both sides leave whatever the call is at (shared, ringing, connected): the next test starts idle. */
async function leaveTheCall() {
  for (const name of ["Stop sharing", "Hang up", "Decline"]) {
    await desktop.clickButton(name).catch(() => undefined);
  }
  await until(async () => (await desktop.kind()) === "idle", "the program idle");
  for (const name of ["Hang up", "Decline"]) {
    const button = web.page.locator(`[aria-label="${name}"]`).first();
    if (await button.count()) await button.click({ timeout: 5_000 }).catch(() => undefined);
  }
  await until(async () => (await web.kind()) === "idle", "the page idle");
}

/** A test's steps in a call of its own, which both sides leave afterwards whatever happened. */
async function inACall(steps) {
  try {
    await callThePage();
    await steps();
  } finally {
    await leaveTheCall();
  }
}

/** What the page plays of a share: its size, the frames shown so far, the colour in its middle. */
function sharePlays(view) {
  return view.locator("video").evaluate((v) => {
    const frames = v.getVideoPlaybackQuality().totalVideoFrames;
    if (v.videoWidth === 0) return { width: 0, height: 0, frames, middle: null };
    const canvas = document.createElement("canvas");
    canvas.width = v.videoWidth;
    canvas.height = v.videoHeight;
    const context = canvas.getContext("2d");
    context.drawImage(v, 0, 0);
    const middle = [...context.getImageData(v.videoWidth >> 1, v.videoHeight >> 1, 1, 1).data.slice(0, 3)];
    return { width: v.videoWidth, height: v.videoHeight, frames, middle };
  });
}

/** Waits until the page plays the magenta window of the share; a failure tells what it plays. */
async function seesMagenta(view, what) {
  let plays = null;
  try {
    await until(
      async () => {
        plays = await sharePlays(view);
        const [r, g, b] = plays.middle ?? [0, 0, 0];
        return r > 200 && g < 70 && b > 200;
      },
      what,
      30_000,
    );
  } catch (err) {
    throw new Error(`${err.message}; the page plays ${JSON.stringify(plays)}`, { cause: err });
  }
}

const shareView = () => web.page.locator(`[data-testid="screen-share-view"][data-user-id="${alice.userId}"]`);

test("the program calls a Chromium page encrypted: both hear each other; the global push-to-talk key opens the mic", async () => {
  try {
    await inACall(async () => {
      await web.page.getByTestId("call-e2ee").waitFor({ timeout: 10_000 });
      assert.equal(
        await desktop.evaluate(() => document.querySelector('[data-testid="call-e2ee"]') !== null),
        true,
      );

      // Push-to-talk starts closed; the page sees the program's user muted and hears nothing of her.
      await until(
        async () => (await tileFlag(web, alice.userId, "muted")) === "true",
        "alice closed",
        20_000,
      );
      await hears(alice, bob, "the page in the program");
      await hearsNothingOf(bob, alice, "alice before the key");

      const thief = await foreignWindow();
      try {
        xdotool("keydown", "F8");
        await until(
          async () => (await tileFlag(web, alice.userId, "muted")) === "false",
          "F8 held: alice open",
        );
        await hears(bob, alice, "the program in the page");
      } finally {
        xdotool("keyup", "F8");
        thief.close();
      }
      await until(
        async () => (await tileFlag(web, alice.userId, "muted")) === "true",
        "F8 released: alice closed",
      );
      await toggleInSettings("Push-to-Talk");
      await until(
        async () => (await tileFlag(web, alice.userId, "muted")) === "false",
        "push-to-talk off: alice open",
      );
      await hears(bob, alice, "the program with push-to-talk off");
    });
  } finally {
    // The tests after this one speak without the key.
    if (await pushToTalkOn()) await toggleInSettings("Push-to-Talk");
  }
});

test("cancelling the program's picker shares nothing", () =>
  inACall(async () => {
    await openPicker(desktop);
    xdotool("key", "Escape");
    await until(() => findWindow(pickerTitle) === null, "the picker closed");
    // Long enough for a share that was wrongly started to reach the page.
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(await desktopShares(), false);
    assert.equal(await pageShares(), 0);
  }));

test("the program's picker lists a window by title with its preview, and sharing it sends that window, share after share", () =>
  inACall(async () => {
    const target = await testWindow("picker-target", "ff00ff", 400, 300);
    try {
      // Every share after the first comes in the section the one before it left, with numbers of
      // its own that start anywhere: three, so that one lucky start does not hide a share unseen.
      for (const share of [1, 2, 3]) {
        await until(() => desktop.hasButton("Share screen"), `the share button (share ${share})`);
        const picker = await openPicker(desktop);
        // The window's own preview and its part of the screen's preview, both magenta.
        await until(() => pixelsNear(picker, magenta) > 10_000, "the window's preview in the picker", 20_000);
        xdotool("type", "--delay", "40", "picker-target");
        xdotool("key", "Return");
        const view = shareView();
        await view.waitFor({ timeout: 30_000 });
        await view.getByRole("button", { name: "Watch screen" }).click();
        await seesMagenta(view, `the page sees the magenta window (share ${share})`);
        assert.equal(await desktop.clickButton("Stop sharing"), true);
        await until(async () => (await pageShares()) === 0, `the share ends at the page (share ${share})`);
      }
    } finally {
      target.close();
    }
  }));

test("a shared window that closes ends the share as stopping it does, on both sides", () =>
  inACall(async () => {
    const target = await testWindow("closing-target", "ff00ff", 400, 300);
    const picker = await openPicker(desktop);
    await until(() => pixelsNear(picker, magenta) > 10_000, "the window's preview in the picker", 20_000);
    xdotool("type", "--delay", "40", "closing-target");
    xdotool("key", "Return");
    const view = shareView();
    await view.waitFor({ timeout: 30_000 });
    assert.equal(await desktopShares(), true);

    // Closed at once, while the share's sound may still be on its way out.
    target.close();
    await until(async () => (await pageShares()) === 0, "the share gone at the page", 10_000);
    await view.waitFor({ state: "detached", timeout: 10_000 });
    await until(async () => (await desktopShares()) === false, "the program's share off", 10_000);
    // The share button offers a new share again, as after the user stopped it, and the share's
    // sound went with it.
    await until(() => desktop.hasButton("Share screen"), "the program's share button back", 10_000);
    await until(
      async () =>
        (await web.page
          .locator(`audio[data-participant="${alice.userId}"][data-track-source="screenshare"]`)
          .count()) === 0,
      "the share's sound gone at the page",
      10_000,
    );
  }));

test("a tone played into the sink while the program shares its screen reaches the page's speakers", () =>
  inACall(async () => {
    const target = await testWindow("picker-target", "ff00ff", 400, 300);
    try {
      await shareScreen(desktop);
    } finally {
      target.close();
    }
    const view = shareView();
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
  }));

test("the page calls the program, which answers: the encrypted call holds, both hear each other, also after the page left and came back", async () => {
  try {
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

    // The page's voice back in the section its first one left, decrypted in the program's page.
    await web.page.locator('[aria-label="Hang up"]').first().click();
    await until(async () => (await web.kind()) === "idle", "the page left");
    await web.page.getByTestId("active-call-banner").getByRole("button", { name: "Join" }).click();
    await until(async () => (await web.kind()) === "connected", "the page back", 30_000);
    await hears(alice, bob, "the page in the program after it came back");
  } finally {
    await leaveTheCall();
  }
});
