// Ringing, screen sharing, the soundboard and the camera between people on their conversation's
// page: what one does and what the other sees and what their speakers play.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  click,
  connectPair,
  conversationOf,
  hears,
  hearsNothingOf,
  peoplePerTest,
  openChat,
  tileFramesShown,
  tileVideoWidth,
  toneFile,
  until,
} from "./harness.mjs";

const caller = peoplePerTest();

async function pair(storage = {}) {
  const a = await caller("alice");
  const b = await caller("bob");
  const conv = await conversationOf([a, b]);
  await openChat(a, conv);
  await a.page.evaluate((s) => {
    for (const [k, v] of Object.entries(s)) window.localStorage.setItem(k, JSON.stringify(v));
  }, storage);
  await openChat(a, conv);
  await openChat(b, conv);
  return { a, b, conv };
}

// The ring patterns' tones: 880 and 660 Hz ring in, 440 Hz rings back.
const ringIn = { tone: 880 };
const ringBack = { tone: 440 };

test("the callee rings until it answers, the caller hears ring-back until connected", async () => {
  const { a, b } = await pair();
  await a.page.locator('[data-call-button="audio"]').click();
  // Short beeps that fade: over a whole pattern their tone averages a little above silence.
  await until(async () => (await b.hear(2000, [880]))[880] > 0.003, "bob's speakers ring");
  await until(async () => (await a.hear(3000, [440]))[440] > 0.003, "alice's speakers ring back");
  await click(b, "Accept");
  await until(async () => (await b.kind()) === "connected", "bob connected");
  await hearsNothingOf(b, ringIn, "the ring at bob");
  await hearsNothingOf(a, ringBack, "the ring-back at alice");
});

test("A shares a screen with its sound: B watches, enlarges, silences and hides it; A stops and B's view returns", async () => {
  const { a, b } = await pair({ "quorvin.screenshare": { includeSystemAudio: true } });
  await connectPair(a, b);
  // Alice's voice closed: what bob hears of her is the share's sound alone.
  await click(a, "Mute");
  await hearsNothingOf(b, a, "alice muted");

  await click(a, "Share screen");
  await a.page.getByTestId("own-share-tile").waitFor({ timeout: 30_000 });
  const view = b.page.locator(`[data-testid="screen-share-view"][data-user-id="${a.userId}"]`);
  await view.waitFor({ timeout: 30_000 });
  assert.equal(await view.getAttribute("data-watched"), "false");
  assert.equal(await view.locator("video").count(), 0, "nothing of the share plays before watching");
  await hearsNothingOf(b, a, "the share before watching");

  await view.getByRole("button", { name: "Watch screen" }).click();
  await until(() => view.locator("video").evaluate((v) => v.videoWidth), "bob sees alice's screen");
  await hears(b, a, "the share's sound");

  await view.getByRole("button", { name: "Fullscreen" }).click();
  assert.equal(await view.getAttribute("data-enlarged"), "true");
  await b.page.keyboard.press("Escape");
  assert.equal(await view.getAttribute("data-enlarged"), "false");

  await view.click({ button: "right" });
  await b.page.getByRole("menuitem", { name: "Mute audio" }).click();
  await hearsNothingOf(b, a, "the share's sound silenced");
  await b.page.keyboard.press("Escape");
  await b.page.getByRole("menu").waitFor({ state: "detached" });
  await view.click({ button: "right" });
  await b.page.getByRole("menuitem", { name: "Stop watching" }).click();
  await view.waitFor({ state: "detached" });

  await click(a, "Stop sharing");
  await until(
    async () => (await b.page.locator('[data-testid="screen-share-view"]').count()) === 0,
    "the share ends at bob",
  );
  await until(
    async () => (await a.page.getByTestId("own-share-tile").count()) === 0,
    "alice's own share tile gone",
  );
});

test("A plays a soundboard sound into the call and B hears it", async () => {
  const { a, b, conv } = await pair();
  // The sound is a 2.5 s tone of its own, added on the settings page.
  const horn = toneFile(1500, 2.5);
  await a.page.getByRole("link", { name: "Settings" }).click();
  await a.page.getByRole("button", { name: "Manage", exact: true }).click();
  await a.page.getByTestId("sound-file").setInputFiles(horn);
  await a.page.getByRole("dialog").getByText("tone-1500").first().waitFor({ timeout: 10_000 });
  await openChat(a, conv);
  await connectPair(a, b);
  // Alice's microphone closed: what bob hears from her now is the soundboard alone.
  await click(a, "Mute");
  await hearsNothingOf(b, a, "alice muted");

  await click(a, "Soundboard");
  const pad = a.page.getByTestId("soundboard-pad").filter({ hasText: "tone-1500" });
  await pad.click();
  await until(async () => (await pad.getAttribute("aria-pressed")) === "true", "the pad shows it plays");
  await hears(b, { tone: 1500 }, "the sound", 0.01, 5_000);
  await until(
    async () => (await pad.getAttribute("aria-pressed")) === "false",
    "the sound ends by itself",
    10_000,
  );
  await hearsNothingOf(b, { tone: 1500 }, "the sound after its end");
});

test("in a second call of the same pages, a camera turned on mid-call is shown and each hears the other", async () => {
  const { a, b } = await pair();
  await connectPair(a, b);
  await hears(b, a, "alice in the first call");
  for (const p of [a, b]) await p.page.locator('[aria-label="Hang up"]').first().click();
  await until(async () => (await b.kind()) === "idle", "the first call over");
  await connectPair(a, b);
  await hears(b, a, "alice in the second call");
  await hears(a, b, "bob in the second call");
  for (const round of ["first", "second"]) {
    await click(a, "Camera");
    await until(
      async () => (await tileVideoWidth(b, a.userId)) > 0,
      `alice's camera at bob, ${round} time`,
      30_000,
    );
    const from = await tileFramesShown(b, a.userId);
    await until(
      async () => (await tileFramesShown(b, a.userId)) >= from + 10,
      `bob shows frames of alice's camera, ${round} time`,
      30_000,
    );
    await click(a, "Camera");
    await until(
      async () => (await tileVideoWidth(b, a.userId)) === 0,
      `alice's camera gone at bob, ${round} time`,
    );
  }
});

// The blur's runtime and segmenter are served with the page. Chromium's test camera shows no
// person, so its whole picture is background. The picture is flat colour with a few shapes: a
// blur spreads each edge's step over many pixels, which keeps the sum of the steps but shrinks
// the sum of their squares, so that is the measure of detail.
test("the camera starts blurred when the blur is on, and turning the blur off sharpens it at bob", async () => {
  const { a, b } = await pair({ "quorvin.audio": { videoBackgroundBlur: true } });
  await connectPair(a, b);
  assert.equal(await tileVideoWidth(b, a.userId), 0);
  await click(a, "Camera");
  await until(async () => (await tileVideoWidth(b, a.userId)) > 0, "bob sees alice's camera", 60_000);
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
    }, a.userId);
  // A still picture is no proof either way: each measure waits for frames bob showed after the
  // switch, and the least of a few blurred counts.
  const framesAfter = async (what) => {
    const from = await tileFramesShown(b, a.userId);
    await until(
      async () => (await tileFramesShown(b, a.userId)) >= from + 5,
      `bob shows alice's frames ${what}`,
      60_000,
    );
  };
  await framesAfter("with the blur on");
  await until(detail, "detail in alice's picture at bob");
  let blurred = Infinity;
  for (let n = 0; n < 3; n++) blurred = Math.min(blurred, await detail());
  await a.page.getByRole("link", { name: "Settings" }).click();
  await a.page.getByRole("switch", { name: "Blur video background" }).click();
  await a.page.goBack();
  await framesAfter("with the blur off");
  await until(
    async () => (await detail()) > blurred * 4,
    `bob sees alice sharp, at least four times the detail of the blurred ${blurred}`,
    30_000,
  );
  assert.ok(!a.errors.some((e) => e.includes("applyBackgroundBlur failed")), a.errors.join("\n"));
  await click(a, "Camera");
  await until(async () => (await tileVideoWidth(b, a.userId)) === 0, "alice's camera gone at bob");
});
