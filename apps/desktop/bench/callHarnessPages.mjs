// The benchmarks' pages: users of the local backend, group conversations made as the database
// owner, and pages of the built front end's call harness (test builds only) in Debian's Chromium.
import { writeFileSync } from "node:fs";
import { chromium } from "playwright-core";
import { chromiumFlags, need, newGroup, newUser, sleep, until } from "../e2e/calls/common.mjs";
import { toneWav } from "../e2e/toneWav.mjs";

export { need, newGroup, newUser, sleep, until };

/** A browser of fake devices; `microphone` a WAV file every page's microphone plays in a loop. */
export function launchBrowser({ microphone } = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: microphone ? [...chromiumFlags, `--use-file-for-fake-audio-capture=${microphone}`] : chromiumFlags,
  });
}

/** Writes a steady sine tone as a mono 16-bit WAV of a few seconds to path; gives the path. */
export function toneWavFile(path, frequency, seconds = 4, rate = 48000) {
  writeFileSync(path, toneWav(frequency, { seconds, rate }));
  return path;
}

/** A page of user signed in, on the conversation's page. */
export async function openPage(
  browser,
  user,
  conversationId,
  label = user.name,
  viewport = { width: 1280, height: 900 },
) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(`${label}: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") errors.push(`${label} ${m.type()}: ${m.text()}`);
  });
  await page.goto(`${need("E2E_BASE_URL")}/callharness.html`);
  await page.waitForFunction(() => window.callHarness !== undefined);
  await page.evaluate(
    ([a, r]) => window.callHarness.signIn(a, r),
    [user.session.access_token, user.session.refresh_token],
  );
  if (conversationId) await openConversation(page, conversationId);
  return {
    label,
    user,
    page,
    errors,
    kind: () => page.evaluate(() => window.callHarness.call()?.state.kind ?? null),
    snapshot: () =>
      page.evaluate(() => {
        const c = window.callHarness.call();
        return c
          ? {
              kind: c.state.kind,
              remote: c.remoteParticipants.map((p) => p.identity),
              isMuted: c.isMuted,
              isDeafened: c.isDeafened,
              isE2EEActive: c.isE2EEActive,
              lastCall: c.lastCallConversationId,
              micError: c.micError,
            }
          : null;
      }),
    events: () => page.evaluate(() => window.callHarness.events.slice()),
    close: () => context.close().catch(() => undefined),
  };
}

export async function openConversation(page, conversationId) {
  await page.evaluate((id) => window.callHarness.open(`/chats/${id}`), conversationId);
  // The conversation list has the conversation once its call buttons show.
  await page.locator('[data-call-button="audio"]').waitFor({ timeout: 20_000 });
}

/** The energy of the audio this page decoded from others, summed over their tracks. */
export function heardEnergy(p) {
  return p.page.evaluate(async () => {
    const room = window.callHarness.room();
    if (!room) return 0;
    let energy = 0;
    for (const participant of room.remoteParticipants.values()) {
      for (const pub of participant.audioTrackPublications.values()) {
        const report = await pub.track?.getRTCStatsReport();
        report?.forEach((s) => {
          if (s.type === "inbound-rtp" && s.kind === "audio") energy += s.totalAudioEnergy ?? 0;
        });
      }
    }
    return energy;
  });
}

export function heardEnergyOf(p, identity, source) {
  return p.page.evaluate(
    async ([id, src]) => {
      const participant = window.callHarness.room()?.remoteParticipants.get(id);
      let energy = 0;
      for (const pub of participant?.audioTrackPublications.values() ?? []) {
        if (pub.source !== src) continue;
        const report = await pub.track?.getRTCStatsReport();
        report?.forEach((s) => {
          if (s.type === "inbound-rtp" && s.kind === "audio") energy += s.totalAudioEnergy ?? 0;
        });
      }
      return energy;
    },
    [identity, source],
  );
}

/** How much audio energy from identity's source arrives here within ms. */
export async function energyOver(p, identity, source, ms) {
  const before = await heardEnergyOf(p, identity, source);
  await sleep(ms);
  return (await heardEnergyOf(p, identity, source)) - before;
}

/** Starts a call from a to b and waits until both are connected. */
export async function connectPair(a, b, kind = "audio") {
  await a.page.locator(`[data-call-button="${kind}"]`).click();
  await b.page.getByTestId("incoming-call-panel").waitFor();
  await b.page
    .getByRole("button", { name: kind === "video" ? "With video" : "Accept", exact: true })
    .first()
    .click();
  await until(async () => (await a.kind()) === "connected", `${a.label} connected`);
  await until(async () => (await b.kind()) === "connected", `${b.label} connected`);
}
