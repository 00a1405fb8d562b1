// Calls between two Chromium pages of the built front end (fake devices) against the local backend
// and mediaroom: from pressing the call button to the other page ringing, and from accepting to the
// first decoded audio, each beside its floor in the same run (a bare broadcast on a fresh channel; a
// bare media-library join of the same room hearing the same caller). Run by tools/bench/media.sh.
import { launchBrowser, newGroup, newUser, openConversation, openPage, until } from "./callHarnessPages.mjs";

const rounds = Number(process.env.CALL_BENCH_ROUNDS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (what, ms, floorMs, floorName) =>
  console.log(
    `${what.padEnd(26)} ${ms.toFixed(0).padStart(6)} ms   floor (${floorName}) ${floorMs
      .toFixed(0)
      .padStart(6)} ms   ratio ${(ms / floorMs).toFixed(2)}`,
  );

const [alice, bob, carol] = await Promise.all([newUser("alice"), newUser("bob"), newUser("carol")]);
const conv = newGroup([alice, bob, carol], "call bench");
const browser = await launchBrowser();
try {
  const [a, b, c] = await Promise.all([
    openPage(browser, alice, conv, "alice"),
    openPage(browser, bob, conv, "bob"),
    openPage(browser, carol, null, "carol"),
  ]);
  await openConversation(c.page, conv);
  const ring = [];
  const ringFloor = [];
  const audio = [];
  const audioFloor = [];
  for (let i = 0; i < rounds; i += 1) {
    // Floor of ringing: the same transport with nothing of the call on top.
    const topic = `bench-ping-${i}-${Date.now()}`;
    const arrival = b.page.evaluate(([t]) => window.callHarness.bareListen(t, 20_000), [topic]);
    await b.page.waitForFunction((t) => window.bareReady === t, topic);
    const sent = await a.page.evaluate((t) => window.callHarness.bareSend(t), topic);
    ringFloor.push((await arrival) - sent);

    const rang = b.page.evaluate(() => window.callHarness.whenKind("incoming", 20_000));
    const pressed = await a.page.evaluate(() => {
      const at = Date.now();
      document.querySelector('[data-call-button="audio"]').click();
      return at;
    });
    ring.push((await rang) - pressed);

    await b.page.getByTestId("incoming-call-panel").waitFor();
    const heard = b.page.evaluate(() => window.callHarness.whenHeard(20_000));
    const accepted = await b.page.evaluate(() => {
      const at = Date.now();
      const button = [...document.querySelectorAll('[data-testid="incoming-call-panel"] button')].find(
        (x) => x.textContent.trim() === "Accept",
      );
      button.click();
      return at;
    });
    audio.push((await heard) - accepted);
    await until(async () => (await a.kind()) === "connected", "alice connected");

    // Floor of first audio: a bare join of the same room, hearing alice's microphone.
    audioFloor.push(await c.page.evaluate((id) => window.callHarness.bareFirstAudio(id), conv));

    // In a group the call goes on while anyone is left, so both hang up.
    await a.page.locator('[aria-label="Hang up"]').first().click();
    await until(async () => (await a.kind()) === "idle", "alice idle");
    await b.page.locator('[aria-label="Hang up"]').first().click();
    await until(async () => (await b.kind()) === "idle", "bob idle");
  }
  console.log(`== calls through the product (median of ${rounds})`);
  line("press to ring", median(ring), median(ringFloor), "bare broadcast, fresh channel");
  line("accept to first audio", median(audio), median(audioFloor), "bare library join");
  await Promise.all([a, b, c].map((p) => p.close()));
} finally {
  await browser.close();
}
