// Screen sharing, the soundboard, ringing and the camera between real pages: what one user does
// and what the other sees and hears.
import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";
import {
  connectPair,
  energyOver,
  heardEnergyOf,
  launchBrowser,
  newGroup,
  newUser,
  openPage,
  tileVideoWidth,
  until,
} from "./harness.mjs";

let browser;
let alice;
let bob;
const pages = [];

before(async () => {
  browser = await launchBrowser();
  [alice, bob] = await Promise.all([newUser("alice"), newUser("bob")]);
});

// A test that fails leaves no page behind in a call, where it would answer the next test's invites.
afterEach(async () => {
  for (const p of pages.splice(0)) {
    if (p.errors.length) console.log(`page console:\n  ${p.errors.join("\n  ")}`);
    await p.close();
  }
});

after(() => browser?.close());

async function open(user, conversationId, label) {
  const p = await openPage(browser, user, conversationId, label);
  pages.push(p);
  return p;
}

const click = (p, name) => p.page.getByRole("button", { name, exact: true }).first().click();
const ringing = (p) => p.page.evaluate(() => window.callHarness.ringing());

test("the callee rings until it answers, the caller hears ring-back until connected", async () => {
  const conv = newGroup([alice, bob]);
  const a = await open(alice, conv, "alice");
  const b = await open(bob, conv, "bob");
  await a.page.locator('[data-call-button="audio"]').click();
  await until(
    async () => (await ringing(b)).pattern === "incoming" && (await ringing(b)).sounding,
    "bob rings",
  );
  assert.deepEqual(await ringing(a), { pattern: "outgoing", sounding: true });
  await click(b, "Accept");
  await until(async () => (await ringing(b)).pattern === null, "bob stops ringing");
  await until(async () => (await ringing(a)).pattern === null, "alice's ring-back stops");
  assert.equal((await ringing(b)).sounding, false);
});

test("A shares a screen with its sound: B watches, enlarges, silences and hides it; A stops and B's view returns", async () => {
  const conv = newGroup([alice, bob]);
  const a = await open(alice, conv, "alice");
  const b = await open(bob, conv, "bob");
  await a.page.evaluate(() => window.callHarness.setShareAudio(true));
  await connectPair(a, b);

  await click(a, "Share screen");
  await a.page.getByTestId("own-share-tile").waitFor();
  const view = b.page.locator(`[data-testid="screen-share-view"][data-user-id="${alice.id}"]`);
  await view.waitFor();
  assert.equal(await view.getAttribute("data-watched"), "false");
  assert.equal(await view.locator("video").count(), 0, "nothing of the share plays before watching");
  assert.deepEqual(await b.page.evaluate((id) => window.callHarness.screenAudioGains(id), alice.id), [0]);

  await view.getByRole("button", { name: "Watch screen" }).click();
  await until(() => view.locator("video").evaluate((v) => v.videoWidth), "bob sees alice's screen");
  await until(
    async () => (await energyOver(b, alice.id, "screen_share_audio", 1000)) > 0.001,
    "bob hears the share's sound",
  );
  await until(
    async () => (await b.page.evaluate((id) => window.callHarness.screenAudioGains(id), alice.id))[0] > 0.9,
    "the share's sound plays",
  );

  await view.getByRole("button", { name: "Fullscreen" }).click();
  assert.equal(await view.getAttribute("data-enlarged"), "true");
  await b.page.keyboard.press("Escape");
  assert.equal(await view.getAttribute("data-enlarged"), "false");

  await view.click({ button: "right" });
  await b.page.getByRole("menuitem", { name: "Mute audio" }).click();
  await until(
    async () => (await b.page.evaluate((id) => window.callHarness.screenAudioGains(id), alice.id))[0] < 0.01,
    "the share's sound silenced",
  );
  await b.page.keyboard.press("Escape");
  await b.page.getByRole("menu").waitFor({ state: "detached" });
  await view.click({ button: "right" });
  await b.page.getByRole("menuitem", { name: "Stop watching" }).click();
  await view.waitFor({ state: "detached" });

  await click(a, "Stop sharing");
  await until(
    async () => (await b.page.evaluate(() => window.callHarness.call().remoteScreenShares.length)) === 0,
    "the share ends at bob",
  );
  assert.equal(await a.page.getByTestId("own-share-tile").count(), 0);
});

test("A plays a soundboard sound into the call and B hears it", async () => {
  const conv = newGroup([alice, bob]);
  const a = await open(alice, conv, "alice");
  const b = await open(bob, conv, "bob");
  await a.page.evaluate(() => window.callHarness.addToneSound("horn", 2.5));
  await connectPair(a, b);
  // Alice's microphone closed: what bob hears from her now is the soundboard alone.
  await click(a, "Mute");
  await until(async () => (await energyOver(b, alice.id, "microphone", 800)) < 0.0005, "alice is silent");

  await click(a, "Soundboard");
  const pad = a.page.getByTestId("soundboard-pad").filter({ hasText: "horn" });
  await pad.click();
  await until(async () => (await pad.getAttribute("aria-pressed")) === "true", "the pad shows it plays");
  await until(async () => (await energyOver(b, alice.id, "microphone", 500)) > 0.002, "bob hears the sound");
  await until(
    async () => (await pad.getAttribute("aria-pressed")) === "false",
    "the sound ends by itself",
    10_000,
  );
});

// The blur's runtime and segmenter are served with the page. Chromium's test camera shows no
// person, so its whole picture is background. The picture is flat colour with a few shapes: a
// blur spreads each edge's step over many pixels, which keeps the sum of the steps but shrinks
// the sum of their squares, so that is the measure of detail.
test("the camera starts blurred when the blur is on, and turning the blur off sharpens it at bob", async () => {
  const conv = newGroup([alice, bob]);
  const a = await open(alice, conv, "alice");
  const b = await open(bob, conv, "bob");
  await a.page.evaluate(() => window.callHarness.setBlur(true));
  await connectPair(a, b);
  assert.equal(await tileVideoWidth(b, alice.id), 0);
  const blurRunning = () =>
    a.page.evaluate(() => {
      const blur = window.callHarness
        .room()
        ?.localParticipant.getTrackPublication("camera")
        ?.videoTrack?.getProcessor();
      return blur?.processedTrack ? blur.name : null;
    });
  await click(a, "Camera");
  await until(async () => (await tileVideoWidth(b, alice.id)) > 0, "bob sees alice's camera", 60_000);
  // The camera is published with its blur running: no sharp frame went out first.
  assert.equal(await blurRunning(), "background-blur");
  // Bob's view of alice at up to 640 pixels wide: the mean squared brightness step between
  // horizontal neighbours, the median of five frames a quarter second apart.
  const detail = () =>
    b.page.evaluate(async (id) => {
      const video = document.querySelector(`[data-testid="participant-tile"][data-user-id="${id}"] video`);
      if (!(video instanceof HTMLVideoElement) || video.videoWidth === 0) return 0;
      const canvas = document.createElement("canvas");
      canvas.width = Math.min(640, video.videoWidth);
      canvas.height = Math.round((canvas.width * video.videoHeight) / video.videoWidth);
      const g = canvas.getContext("2d", { willReadFrequently: true });
      const luma = (d, i) => 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];
      const samples = [];
      for (let n = 0; n < 5; n++) {
        g.drawImage(video, 0, 0, canvas.width, canvas.height);
        const { data } = g.getImageData(0, 0, canvas.width, canvas.height);
        let sum = 0;
        for (let y = 0; y < canvas.height; y++) {
          for (let x = 1; x < canvas.width; x++) {
            const at = (y * canvas.width + x) * 4;
            sum += (luma(data, at) - luma(data, at - 4)) ** 2;
          }
        }
        samples.push(sum / (canvas.height * (canvas.width - 1)));
        await new Promise((r) => setTimeout(r, 250));
      }
      return samples.sort((x, y) => x - y)[2];
    }, alice.id);
  // A still picture is no proof either way: each measure waits for frames bob decoded after the
  // switch, and the least of a few blurred counts.
  const decoded = () =>
    b.page.evaluate(async (id) => {
      const track = window.callHarness.room()?.getParticipantByIdentity(id)?.getTrackPublication("camera")
        ?.videoTrack?.receiver;
      let frames = 0;
      (await track?.getStats())?.forEach((r) => {
        if (r.type === "inbound-rtp") frames = r.framesDecoded ?? 0;
      });
      return frames;
    }, alice.id);
  const framesAfter = async (what) => {
    const from = await decoded();
    await until(async () => (await decoded()) >= from + 5, `bob decodes alice's frames ${what}`, 60_000);
  };
  await framesAfter("with the blur on");
  await until(detail, "detail in alice's picture at bob");
  let blurred = Infinity;
  for (let n = 0; n < 3; n++) blurred = Math.min(blurred, await detail());
  await a.page.evaluate(() => window.callHarness.setBlur(false));
  await until(async () => (await blurRunning()) === null, "alice's blur off");
  await framesAfter("with the blur off");
  await until(
    async () => (await detail()) > blurred * 4,
    `bob sees alice sharp, at least four times the detail of the blurred ${blurred}`,
    30_000,
  );
  assert.ok(!a.errors.some((e) => e.includes("applyBackgroundBlur failed")), a.errors.join("\n"));
  await click(a, "Camera");
  await until(async () => (await tileVideoWidth(b, alice.id)) === 0, "alice's camera gone at bob");
  assert.equal(await heardEnergyOf(b, alice.id, "screen_share_audio"), 0);
});
