// What the call tests stand on: people who signed up and set up their device through the page's
// own routes, each in a Chromium of their own (a window under the suite's Xvfb) whose microphone
// is a tone of its own and whose speakers are a PulseAudio null sink of its own, so that what each
// one hears is recorded and measured per tone.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { afterEach } from "node:test";
import { env, newUser, registerDevice, signIn, signUp } from "../harness.mjs";
import { toneWav } from "../toneWav.mjs";
import { chromiumFlags, need, sleep, until } from "./common.mjs";

export { need, sleep, until };

// Tones far from each other's harmonics; each caller speaks one.
const tones = [500, 730, 1090, 1330];
let callers = 0;

/** A mono 16-bit WAV of a sine at frequency, amplitude 0.25, long enough to loop unnoticed. */
export function toneFile(frequency, seconds = 10, rate = 48000) {
  const dir = join(env.artifacts, "tones");
  mkdirSync(dir, { recursive: true });
  const wav = toneWav(frequency, { seconds, rate });
  const path = join(dir, `tone-${frequency}.wav`);
  writeFileSync(path, wav);
  return path;
}

/** A null sink of PulseAudio as someone's speakers; gives its name. */
export function newSpeakers(name) {
  execFileSync("pactl", ["load-module", "module-null-sink", `sink_name=${name}`, "rate=48000", "channels=1"]);
  return name;
}

/**
 * Records ms of what plays into a sink and gives the amplitude (0..1) of each frequency in it.
 * A sink nobody plays into gives no samples: that is silence.
 */
export async function record(sink, ms, frequencies) {
  const rec = spawn("parec", [
    "-d",
    `${sink}.monitor`,
    "--format=s16le",
    "--rate=48000",
    "--channels=1",
    "--raw",
    "--latency-msec=20",
  ]);
  const chunks = [];
  rec.stdout.on("data", (d) => chunks.push(d));
  await sleep(ms);
  rec.kill();
  const pcm = Buffer.concat(chunks);
  const n = Math.floor(pcm.length / 2);
  const levels = {};
  for (const f of frequencies) {
    // Goertzel: the amplitude of one frequency over the whole recording.
    const w = (2 * Math.PI * f) / 48000;
    const c = 2 * Math.cos(w);
    let s1 = 0;
    let s2 = 0;
    for (let i = 0; i < n; i++) {
      const s = pcm.readInt16LE(2 * i) / 32768 + c * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    levels[f] = n > 0 ? (2 * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - c * s1 * s2))) / n : 0;
  }
  return levels;
}

/**
 * A new person: their own Chromium with their tone as the microphone and their own speakers,
 * signed up through the sign-up page with a mailed code and this installation set up as a device.
 * With `sameAs`, that person again on another installation: signed in, a device of its own.
 */
export async function newCaller(tag, { sameAs = null } = {}) {
  const index = callers++;
  const tone = tones[index % tones.length];
  const sink = newSpeakers(`spk_${tag}_${process.pid}_${index}`);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: false,
    ignoreDefaultArgs: ["--mute-audio"],
    args: [...chromiumFlags, `--use-file-for-fake-audio-capture=${toneFile(tone)}`],
    env: { ...process.env, PULSE_SINK: sink },
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(`${tag}: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") errors.push(`${tag} ${m.type()}: ${m.text()}`);
  });
  const user = sameAs ? sameAs.user : newUser(tag);
  if (sameAs) await signIn(page, user);
  else await signUp(page, user);
  await registerDevice(page);
  // A new device is offered a backup once; declined as a user would.
  await page
    .getByRole("button", { name: "Don't ask again" })
    .click({ timeout: 5_000 })
    .catch(() => undefined);
  const userId = await page.evaluate(async () => (await window.__quorvinTest.identity()).userId);
  return {
    label: tag,
    tag,
    tone,
    sink,
    user,
    userId,
    page,
    errors,
    kind: () => callKind(page),
    /** What this person's speakers play over ms, per frequency of the others' tones. */
    hear: (ms = 1500, frequencies = tones) => record(sink, ms, frequencies),
    close: () => browser.close().catch(() => undefined),
  };
}

/**
 * A test file's way to new people: each test's people are closed after it (their page's console
 * printed), so that nobody is left in a call to answer the next test's invites.
 */
export function peoplePerTest() {
  const people = [];
  afterEach(async () => {
    for (const p of people.splice(0)) {
      if (p.errors.length) console.log(`page console:\n  ${p.errors.slice(0, 40).join("\n  ")}`);
      await p.close();
    }
  });
  return async (tag, options) => {
    const p = await newCaller(tag, options);
    people.push(p);
    return p;
  };
}

/** The call as the conversation page shows it: idle, incoming, outgoing, connected… */
export function callKind(page) {
  return page.evaluate(() => {
    const section = document.querySelector("section[data-call-state]");
    if (section) return section.getAttribute("data-call-state");
    return document.querySelector('[data-testid="incoming-call-panel"]') ? "incoming" : "idle";
  });
}

/**
 * A conversation of these people, made as a user would get one: friends first, then a direct
 * conversation of two or a group of more. Its key is made at once by the first, so every
 * member's device holds it before the call (the media key comes from it).
 */
export async function conversationOf(people, name = "call test") {
  const [first, ...others] = people;
  for (const other of others) {
    await first.page.evaluate((id) => window.__quorvinTest.befriend(id), other.userId);
    await other.page.evaluate((id) => window.__quorvinTest.befriend(id), first.userId);
  }
  const conversationId =
    others.length === 1
      ? await first.page.evaluate(async (id) => {
          const { data, error } = await window.__quorvinTest.supabase.rpc("create_dm", {
            target_user_id: id,
          });
          if (error) throw new Error(error.message);
          return data;
        }, others[0].userId)
      : await first.page.evaluate(
          ([n, ids]) => window.__quorvinTest.createGroup(n, ids),
          [name, others.map((o) => o.userId)],
        );
  await first.page.evaluate(async (id) => {
    const t = window.__quorvinTest;
    await t.convKeys.getActiveConvKey(t.supabase, id, await t.identity());
  }, conversationId);
  return conversationId;
}

/** Opens the conversation's page by its address, as a link or a reload would. */
export async function openChat(p, conversationId) {
  await p.page.goto(`${need("E2E_BASE_URL")}/chats/${conversationId}`);
  await p.page.locator('[data-call-button="audio"]').waitFor({ timeout: 20_000 });
  await until(
    () => p.page.locator('[data-call-button="audio"]').isEnabled(),
    `${p.label}'s call button enabled`,
  );
}

export const click = (p, name) => p.page.getByRole("button", { name, exact: true }).first().click();

export const kindIs = (p, kind, timeoutMs = 30_000) =>
  until(async () => (await p.kind()) === kind, `${p.label} ${kind}`, timeoutMs);

/** a calls b (audio or video) and b answers; both connected. */
export async function connectPair(a, b, kind = "audio") {
  await a.page.locator(`[data-call-button="${kind}"]`).click();
  await b.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await click(b, kind === "video" ? "With video" : "Accept");
  await kindIs(a, "connected");
  await kindIs(b, "connected");
}

/** Waits until listener's speakers play speaker's tone (above level), and gives its level. */
export async function hears(listener, speaker, what, level = 0.01, timeoutMs = 40_000) {
  let last = 0;
  try {
    await until(
      async () => {
        last = (await listener.hear(1000, [speaker.tone]))[speaker.tone];
        return last > level;
      },
      `${listener.label} hears ${what}`,
      timeoutMs,
      0,
    );
  } catch (err) {
    // Whether the speaker's audio reached the listener's page at all tells where it stopped.
    const elements = speaker.userId
      ? await listener.page
          .locator(`audio[data-participant="${speaker.userId}"]`)
          .count()
          .catch(() => -1)
      : -1;
    throw new Error(`${err.message}; audio elements of the speaker here: ${elements}`, { cause: err });
  }
  return last;
}

/** Waits until listener's speakers play nothing of speaker's tone (below level). */
export async function hearsNothingOf(listener, speaker, what, level = 0.002, timeoutMs = 10_000) {
  let last = 0;
  try {
    await until(
      async () => {
        last = (await listener.hear(1000, [speaker.tone]))[speaker.tone];
        return last < level;
      },
      `${listener.label} no longer hears ${what}`,
      timeoutMs,
      0,
    );
  } catch (err) {
    throw new Error(`${err.message}; the last level heard: ${last}`, { cause: err });
  }
}

/** Width of the camera video shown on this page's tile of userId (0 while none plays). */
export function tileVideoWidth(p, userId) {
  return p.page.evaluate((id) => {
    const video = document.querySelector(`[data-testid="participant-tile"][data-user-id="${id}"] video`);
    return video instanceof HTMLVideoElement ? video.videoWidth : 0;
  }, userId);
}

/** Frames the tile of userId has shown so far (0 while none plays). */
export function tileFramesShown(p, userId) {
  return p.page.evaluate((id) => {
    const video = document.querySelector(`[data-testid="participant-tile"][data-user-id="${id}"] video`);
    return video instanceof HTMLVideoElement ? video.getVideoPlaybackQuality().totalVideoFrames : 0;
  }, userId);
}

export function tileFlag(p, userId, flag) {
  return p.page.evaluate(
    ([id, f]) =>
      document
        .querySelector(`[data-testid="participant-tile"][data-user-id="${id}"]`)
        ?.getAttribute(`data-${f}`) ?? null,
    [userId, flag],
  );
}

/** The call cards of the conversation page, as their texts. */
export function callCards(p) {
  return p.page.locator("[data-call-event]").allInnerTexts();
}
