// Calls between two Chromium pages of the built front end (fake devices; the caller's microphone a
// steady tone, so the first decoded audio is the first that arrives) against the local backend and
// mediaroom, with media encryption on in every page (one conversation key, as members hold it).
// From pressing the call button to the other page ringing, and from accepting to the first decoded
// audio and the first decoded video frame of the caller; each beside its floor in the same run,
// floor and product one after the other in every round: a bare broadcast on a fresh channel; a
// bare media-library join of the same room (token from the same function, the same key derivation
// into the library's own key provider and worker, the same room options), while the call rings,
// from the token request to the caller's first audio and first video frame. Run by
// tools/bench/media.sh.
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  launchBrowser,
  newGroup,
  newUser,
  openConversation,
  openPage,
  sleep,
  toneWavFile,
  until,
} from "./callHarnessPages.mjs";

const rounds = Number(process.env.CALL_BENCH_ROUNDS ?? 5);
const settleMs = 1000;
const goal = 1.5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (what, ms, floorMs, floorName, withGoal = false) =>
  console.log(
    `${what.padEnd(32)} ${ms.toFixed(0).padStart(6)} ms   floor (${floorName}) ${floorMs
      .toFixed(0)
      .padStart(
        6,
      )} ms   ratio ${(ms / floorMs).toFixed(2)}${withGoal ? `   (goal ≤ ${goal.toFixed(2)})` : ""}`,
  );

const dir = mkdtempSync(join(tmpdir(), "quorvin-call-bench-"));
const [alice, bob, carol] = await Promise.all([newUser("alice"), newUser("bob"), newUser("carol")]);
const conv = newGroup([alice, bob, carol], "call bench");
const key = randomBytes(32).toString("hex");
const browser = await launchBrowser({ microphone: toneWavFile(join(dir, "tone.wav"), 600) });
try {
  const [a, b, c] = await Promise.all([
    openPage(browser, alice, conv, "alice"),
    openPage(browser, bob, conv, "bob"),
    openPage(browser, carol, null, "carol"),
  ]);
  await openConversation(c.page, conv);
  for (const p of [a, b, c]) await p.page.evaluate((k) => window.callHarness.useConversationKey(k), key);
  const ring = [];
  const ringFloor = [];
  const figures = { audio: [], audioFloor: [], video: [], videoFloor: [], token: [], connected: [] };
  const missed = { audio: 0, video: 0, audioFloor: 0, videoFloor: 0 };
  for (let i = 0; i < rounds; i += 1) {
    for (const kind of ["audio", "video"]) {
      // Floor of ringing: the same transport with nothing of the call on top.
      const topic = `bench-ping-${i}-${kind}-${Date.now()}`;
      const arrival = b.page.evaluate(([t]) => window.callHarness.bareListen(t, 20_000), [topic]);
      await b.page.waitForFunction((t) => window.bareReady === t, topic);
      const sent = await a.page.evaluate((t) => window.callHarness.bareSend(t), topic);
      ringFloor.push((await arrival) - sent);

      const rang = b.page.evaluate(() => window.callHarness.whenKind("incoming", 20_000));
      const pressed = await a.page.evaluate((k) => {
        const at = Date.now();
        document.querySelector(`[data-call-button="${k}"]`).click();
        return at;
      }, kind);
      ring.push((await rang) - pressed);

      await b.page.getByTestId("incoming-call-panel").waitFor();
      // While bob's page rings, once alice is in the room with her microphone (and camera) on and
      // a moment later: the floor joins and leaves, then bob picks up. Both come into the same
      // room, alice alone in it with her media flowing, so the figures are their own ways in.
      await until(
        () =>
          a.page.evaluate((video) => {
            const local = window.callHarness.room()?.localParticipant;
            return Boolean(local?.isMicrophoneEnabled && (!video || local.isCameraEnabled));
          }, kind === "video"),
        "alice's media in the room",
      );
      await sleep(settleMs);
      const bare = await c.page.evaluate(
        ([id, k, from, video]) => window.callHarness.bareJoin(id, k, from, video, 20_000),
        [conv, key, alice.id, kind === "video"],
      );
      for (const what of kind === "video" ? ["audio", "video"] : ["audio"]) {
        if (bare[what] === null) missed[`${what}Floor`] += 1;
        else figures[`${what}Floor`].push(bare[what]);
      }
      figures.token.push(bare.token);
      figures.connected.push(bare.connected);
      await until(
        () => a.page.evaluate(() => window.callHarness.room()?.remoteParticipants.size === 0),
        "the floor gone from alice's room",
      );
      await sleep(settleMs);

      // A call that shows nothing within the wait is counted and told, not timed.
      const heard = b.page
        .evaluate((id) => window.callHarness.whenHeard(20_000, id), alice.id)
        .catch(() => null);
      const seen =
        kind === "video"
          ? b.page.evaluate((id) => window.callHarness.whenSeen(20_000, id), alice.id).catch(() => null)
          : null;
      const accepted = await b.page.evaluate(
        (label) => {
          const at = Date.now();
          const button = [...document.querySelectorAll('[data-testid="incoming-call-panel"] button')].find(
            (x) => x.textContent.trim() === label,
          );
          button.click();
          return at;
        },
        kind === "video" ? "With video" : "Accept",
      );
      const heardAt = await heard;
      if (heardAt === null) missed.audio += 1;
      else figures.audio.push(heardAt - accepted);
      if (seen) {
        const seenAt = await seen;
        if (seenAt === null) missed.video += 1;
        else figures.video.push(seenAt - accepted);
      }
      await until(async () => (await b.kind()) === "connected", "bob connected");
      const state = await b.snapshot();
      if (!state?.isE2EEActive) throw new Error(`bob's call is not encrypted: ${JSON.stringify(state)}`);

      // In a group the call goes on while anyone is left, so both hang up.
      await a.page.locator('[aria-label="Hang up"]').first().click();
      await until(async () => (await a.kind()) === "idle", "alice idle");
      await b.page.locator('[aria-label="Hang up"]').first().click();
      await until(async () => (await b.kind()) === "idle", "bob idle");
    }
  }
  console.log(
    `== calls through the product, media encrypted (median of ${rounds * 2} calls, ${rounds} a kind)`,
  );
  line("press to ring", median(ring), median(ringFloor), "bare broadcast, fresh channel");
  line(
    "accept to first remote audio",
    median(figures.audio),
    median(figures.audioFloor),
    "bare library join",
    true,
  );
  line(
    "accept to first remote video",
    median(figures.video),
    median(figures.videoFloor),
    "bare library join",
    true,
  );
  console.log(
    `  (of the bare joins' floors: token ${median(figures.token).toFixed(0)} ms, connected at ${median(
      figures.connected,
    ).toFixed(0)} ms)`,
  );
  const lost = Object.entries(missed).filter(([, n]) => n > 0);
  if (lost.length > 0)
    console.log(
      `  nothing within 20 s, left out of the medians: ${lost.map(([k, n]) => `${k} ${n}`).join(", ")}`,
    );
  await Promise.all([a, b, c].map((p) => p.close()));
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
