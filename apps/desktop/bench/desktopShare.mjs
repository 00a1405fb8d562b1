// Screen sharing from the desktop program to a Chromium page through mediaroom, on a 1920x1080
// Xvfb screen: frames per second and screen-to-viewer latency of the program's own path (picker,
// native capture, canvas stream) beside the web view's own capture of the same screen published the
// same way, and the latency of the computer's sound from the null sink to the other side beside
// the same onset read straight from the sink's monitor. All in one run.
// Run by tools/bench/media.d/desktop-share.sh.
import { execFileSync, spawn } from "node:child_process";
import { energyOver, launchBrowser, newGroup, newUser, openPage, sleep, until } from "./callHarnessPages.mjs";
import {
  closeTestWindows,
  magenta,
  shareScreen,
  testWindow,
  xdotool,
} from "../e2e/desktop-calls/callProgram.mjs";
import { startCallProgram } from "./callHarnessProgram.mjs";

const rounds = Number(process.env.SHARE_BENCH_ROUNDS ?? 9);
const fpsSeconds = 5;
// The share asked of both paths: the native path's most, and the web view's capture the same.
const request = { width: 1920, height: 1080, frameRate: 30 };
const screen = { width: 1920, height: 1080 };
const colours = ["ff0000", "00ff00", "0000ff", "ffff00", "00ffff", "ffffff"];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (what, value, unit, floor, floorName) =>
  console.log(
    `${what.padEnd(34)} ${value.toFixed(1).padStart(7)} ${unit}   floor (${floorName}) ${floor
      .toFixed(1)
      .padStart(7)} ${unit}   ratio ${(value / floor).toFixed(2)}`,
  );

const [alice, bob] = await Promise.all([newUser("alice"), newUser("bob")]);
const conv = newGroup([alice, bob], "share bench");
// The floor is the engine's own capture, which the program grants only in this test run.
const program = await startCallProgram(alice, conv, ["--test-engine-screen-capture"]);
const desktop = program.page;
const browser = await launchBrowser();
// Big enough that the enlarged share asks for the full-size layer.
const web = await openPage(browser, bob, conv, "bob", { width: 1920, height: 1200 });
const shareView = `[data-testid="screen-share-view"][data-user-id="${alice.id}"]`;

async function connect() {
  await desktop.evaluate(() => window.callHarness.setShareAudio(true));
  await desktop.click('[data-call-button="audio"]');
  await web.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await web.page.getByRole("button", { name: "Accept", exact: true }).first().click();
  await until(async () => (await desktop.kind()) === "connected", "the program connected", 30_000);
  await until(async () => (await web.kind()) === "connected", "the page connected", 30_000);
  // Nothing but what the bench plays may reach the sink (the pages' own playback would come back
  // round through the share's sound).
  await desktop.clickButton("Deafen");
  await web.page.getByRole("button", { name: "Deafen", exact: true }).first().click();
}

/** Waits until the page plays alice's share at a steady size; the marker's place in its frames. */
async function watch(marker) {
  const view = web.page.locator(shareView);
  await view.waitFor({ timeout: 30_000 });
  await view.getByRole("button", { name: "Watch screen" }).click();
  await view.getByRole("button", { name: "Fullscreen" }).click();
  const size = () => view.locator("video").evaluate((v) => [v.videoWidth, v.videoHeight]);
  let last = [0, 0];
  await until(
    async () => {
      const now = await size();
      const steady = now[0] > 0 && now[0] === last[0] && now[1] === last[1];
      last = now;
      return steady;
    },
    "the share playing at the page at a steady size",
    30_000,
    1000,
  );
  const [width, height] = last;
  return {
    x: Math.round(marker.x * (width / screen.width)),
    y: Math.round(marker.y * (height / screen.height)),
    size: `${width}x${height}`,
  };
}

// A recolouring not seen by then counts as seen then (and is reported as missed).
const seenWithinMs = 10_000;

/** Resolves with the wall-clock time of the first frame at the page whose marker is rgb, or null. */
function seenAt(at, rgb, token) {
  return web.page.evaluate(
    ([selector, x, y, [r, g, b], t, within]) =>
      new Promise((resolve) => {
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 1;
        const context = canvas.getContext("2d", { willReadFrequently: true });
        let done = false;
        // Also when no frame comes at all.
        const late = setTimeout(() => {
          done = true;
          resolve(null);
        }, within);
        // The share's element is looked up each time: the page may put up a new one meanwhile.
        const next = () => {
          if (done) return;
          const video = document.querySelector(`${selector} video`);
          if (video) video.requestVideoFrameCallback(() => check(video));
          else setTimeout(next, 20);
        };
        const check = (video) => {
          if (done) return;
          context.drawImage(video, x, y, 1, 1, 0, 0, 1, 1);
          const [pr, pg, pb] = context.getImageData(0, 0, 1, 1).data;
          if (Math.abs(pr - r) < 60 && Math.abs(pg - g) < 60 && Math.abs(pb - b) < 60) {
            done = true;
            clearTimeout(late);
            resolve(Date.now());
          } else next();
        };
        window.markerArmed = t;
        next();
      }),
    [shareView, at.x, at.y, rgb, token, seenWithinMs],
  );
}

const rgbOf = (hex) => [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));

/** Screen-to-viewer latency of each recolouring of the marker, and the frames per second seen. */
async function measureShare(marker, at, label) {
  const latencies = [];
  let missed = 0;
  for (let i = 0; i < rounds; i += 1) {
    const colour = colours[i % colours.length];
    const token = `${label}-${i}`;
    const seen = seenAt(at, rgbOf(colour), token);
    await web.page.waitForFunction((t) => window.markerArmed === t, token);
    const painted = Date.now();
    await marker.colour(colour);
    const seenTime = await seen;
    if (seenTime === null) missed += 1;
    latencies.push(seenTime === null ? seenWithinMs : seenTime - painted);
    // Off the capture's beat, so the rounds do not all land at the same point of a capture period.
    await sleep(250 + ((i * 37) % 70));
  }
  // Frames decoded while the screen keeps changing.
  const decoded = () =>
    web.page.evaluate(async (id) => {
      const participant = window.callHarness.room()?.remoteParticipants.get(id);
      let frames = 0;
      for (const pub of participant?.videoTrackPublications.values() ?? []) {
        if (pub.source !== "screen_share") continue;
        const report = await pub.track?.getRTCStatsReport();
        report?.forEach((s) => {
          if (s.type === "inbound-rtp" && s.kind === "video") frames += s.framesDecoded ?? 0;
        });
      }
      return { frames, at: performance.now() };
    }, alice.id);
  // What the program's encoder made of the share meanwhile (all layers), and what held it back.
  const encoded = () =>
    desktop.evaluate(async () => {
      const pub = window.callHarness.call().room.localParticipant.getTrackPublication("screen_share");
      const report = await pub?.track?.getRTCStatsReport();
      let frames = 0;
      const limits = new Set();
      report?.forEach((s) => {
        if (s.type !== "outbound-rtp" || s.kind !== "video") return;
        frames += s.framesEncoded ?? 0;
        if (s.qualityLimitationReason) limits.add(s.qualityLimitationReason);
      });
      return { frames, limits: [...limits].join("+"), at: performance.now() };
    });
  let stop = false;
  const changing = (async () => {
    for (let i = 0; !stop && i < fpsSeconds * 60; i += 1) {
      await marker.colour(colours[i % colours.length]);
      await sleep(16);
    }
  })();
  // The frames of the published track itself, counted on a copy of it.
  const trackFrames = () =>
    desktop.evaluate(async (ms) => {
      const pub = window.callHarness.call().room.localParticipant.getTrackPublication("screen_share");
      const copy = pub?.track?.mediaStreamTrack.clone();
      if (!copy || typeof MediaStreamTrackProcessor === "undefined") return 0;
      const reader = new MediaStreamTrackProcessor({ track: copy }).readable.getReader();
      let frames = 0;
      const until = performance.now() + ms;
      const stop = setTimeout(() => copy.stop(), ms + 1000);
      while (performance.now() < until) {
        const { value, done } = await reader.read();
        if (done) break;
        value.close();
        frames += 1;
      }
      clearTimeout(stop);
      copy.stop();
      return (frames * 1000) / ms;
    }, fpsSeconds * 1000);
  // The program's share worker: frames fetched, their size, decode time and age at the track.
  const pumped = () =>
    desktop.evaluate(() => ({ ...window.callHarness.shareFrames(), at: performance.now() }));
  await sleep(500);
  const [first, sent, pump] = await Promise.all([decoded(), encoded(), pumped()]);
  const trackFps = trackFrames();
  await sleep(fpsSeconds * 1000);
  const [last, sentLast, pumpLast] = await Promise.all([decoded(), encoded(), pumped()]);
  const worker =
    pump.fetched === undefined
      ? null
      : (() => {
          const d = (k) => pumpLast[k] - pump[k];
          return {
            fetchedFps: (d("fetched") * 1000) / (pumpLast.at - pump.at),
            droppedFps: (d("dropped") * 1000) / (pumpLast.at - pump.at),
            kbPerFrame: d("bytes") / 1024 / Math.max(1, d("fetched")),
            decodeMs: d("decodeMs") / Math.max(1, d("written")),
            ageMs: d("ageMs") / Math.max(1, d("written")),
          };
        })();
  stop = true;
  await changing;
  return {
    latency: median(latencies),
    missed,
    fps: ((last.frames - first.frames) * 1000) / (last.at - first.at),
    size: at.size,
    trackFps: await trackFps,
    encodedFps: ((sentLast.frames - sent.frames) * 1000) / (sentLast.at - sent.at),
    encoderLimit: sentLast.limits,
    worker,
  };
}

/** When alice's share sound at the page gets loud: its energy per second over the last 40 ms. */
function heardAt(token, rate) {
  return web.page.evaluate(
    ([id, t, threshold]) =>
      new Promise((resolve, reject) => {
        const energy = async () => {
          const participant = window.callHarness.room()?.remoteParticipants.get(id);
          let e = 0;
          for (const pub of participant?.audioTrackPublications.values() ?? []) {
            if (pub.source !== "screen_share_audio") continue;
            const report = await pub.track?.getRTCStatsReport();
            report?.forEach((s) => {
              if (s.type === "inbound-rtp" && s.kind === "audio") e += s.totalAudioEnergy ?? 0;
            });
          }
          return e;
        };
        const seen = [];
        const deadline = Date.now() + 10_000;
        const poll = async () => {
          const now = Date.now();
          seen.push([now, await energy()]);
          while (seen.length > 1 && now - seen[0][0] > 40) seen.shift();
          const [t0, e0] = seen[0];
          if (now > t0 && ((seen[seen.length - 1][1] - e0) * 1000) / (now - t0) > threshold) resolve(now);
          else if (now > deadline) reject(new Error("the tone was not heard"));
          else setTimeout(poll, 5);
        };
        window.toneArmed = t;
        void poll();
      }),
    [alice.id, token, rate],
  );
}

/** The sink's monitor read raw: resolves at the first chunk after `since` with a loud sample. */
function sinkMonitor() {
  const reader = spawn(
    "parec",
    ["-d", "loop.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=5"],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  let waiter = null;
  reader.stdout.on("data", (chunk) => {
    if (!waiter) return;
    for (let i = 0; i + 1 < chunk.length; i += 2) {
      if (Math.abs(chunk.readInt16LE(i)) > 1000) {
        waiter(Date.now());
        waiter = null;
        return;
      }
    }
  });
  return {
    next: () => new Promise((resolve) => (waiter = resolve)),
    stop: () => reader.kill(),
  };
}

const tone = () =>
  execFileSync("pactl", ["load-module", "module-sine", "sink=loop", "frequency=880"], {
    encoding: "utf8",
  }).trim();
const shareSound = (ms) => energyOver(web, alice.id, "screen_share_audio", ms);

async function measureSound() {
  // The share's sound is published and carries a tone before the onsets are timed.
  await until(
    () =>
      web.page.evaluate(
        (id) =>
          [
            ...(window.callHarness.room()?.remoteParticipants.get(id)?.audioTrackPublications.values() ?? []),
          ].some((p) => p.source === "screen_share_audio" && p.track),
        alice.id,
      ),
    "the share's sound at the page",
    30_000,
  );
  const warm = tone();
  try {
    await until(async () => (await shareSound(500)) > 0.01, "a tone through the share", 30_000);
  } finally {
    execFileSync("pactl", ["unload-module", warm]);
  }
  await until(async () => (await shareSound(500)) < 0.002, "the share's sound quiet", 20_000);
  const monitor = sinkMonitor();
  const product = [];
  const floor = [];
  try {
    await sleep(500); // the reader is connected
    for (let i = 0; i < rounds; i += 1) {
      const token = `tone-${i}`;
      const heard = heardAt(token, 0.02);
      await web.page.waitForFunction((t) => window.toneArmed === t, token);
      const read = monitor.next();
      const started = Date.now();
      const module = tone();
      try {
        floor.push((await read) - started);
        product.push((await heard) - started);
      } finally {
        execFileSync("pactl", ["unload-module", module]);
      }
      // Quiet again at the other side before the next onset.
      await sleep((i * 37) % 70);
      await until(async () => (await shareSound(300)) < 0.002, "the share's sound quiet", 20_000);
    }
  } finally {
    monitor.stop();
  }
  return { product: median(product), floor: median(floor) };
}

try {
  await connect();
  const marker = await testWindow("share-marker", "ff00ff", 200, 200);
  xdotool("windowraise", marker.id);
  const place = { x: 110, y: 110 }; // the middle of the marker, which opens at 10,10

  // On a loaded machine the viewer may never decode a new share track (a known fault of the
  // calls): such a share is ended and shared anew, at most twice, and the run says so.
  let reshared = 0;
  async function playing(what, share, unshare) {
    for (let attempt = 1; ; attempt += 1) {
      await share();
      try {
        return await watch(place);
      } catch (err) {
        if (attempt > 2) throw err;
        reshared += 1;
        console.error(`desktop share: ${what} did not play at the viewer; shared anew`);
        await unshare();
      }
    }
  }
  const noRemoteShare = () =>
    until(
      async () => (await web.page.evaluate(() => window.callHarness.call().remoteScreenShares.length)) === 0,
      "the share ended at the viewer",
    );

  // The program's own path, as a user shares: the picker, the screen, the native capture.
  const stopSharing = async () => {
    await desktop.clickButton("Stop sharing");
    await noRemoteShare();
  };
  const own = await measureShare(
    marker,
    await playing("the program's share", () => shareScreen(desktop, magenta), stopSharing),
    "native",
  );
  console.error(`desktop share: the program's own path ${JSON.stringify(own)}`);
  const sound = await measureSound().catch((err) => ({ failed: String(err.message ?? err) }));
  await stopSharing();

  // The floor: the web view's own capture of the same screen, published as the share is.
  let settings;
  const engineShare = async () => {
    settings = await desktop.evaluateAsUser(async (box) => {
      const stream = await navigator.mediaDevices.getDisplayMedia({ video: box, audio: false });
      const [track] = stream.getVideoTracks();
      window.benchShare = track;
      track.contentHint = "detail";
      await window.callHarness.call().room.localParticipant.publishTrack(track, { source: "screen_share" });
      const { width, height, frameRate } = track.getSettings();
      return { width, height, frameRate };
    }, request);
  };
  const engineUnshare = async () => {
    await desktop.evaluate(async () => {
      const track = window.benchShare;
      const pub = window.callHarness.call().room.localParticipant.getTrackPublication("screen_share");
      if (pub?.track) await window.callHarness.call().room.localParticipant.unpublishTrack(pub.track, true);
      track.stop();
    });
    await noRemoteShare();
  };
  const bare = await measureShare(
    marker,
    await playing("the web view's own capture", engineShare, engineUnshare),
    "webview",
  );
  console.error(`desktop share: the web view's own capture ${JSON.stringify(bare)}`);
  await engineUnshare();

  console.log(
    `== screen share from the desktop program, ${request.width}x${request.height} at most ${request.frameRate}/s ` +
      `(viewer received ${own.size}, floor ${bare.size}; web view's capture gave ` +
      `${settings.width}x${settings.height}@${settings.frameRate}; latency median of ${rounds}, ` +
      `not seen within ${seenWithinMs} ms: ${own.missed} and ${bare.missed}; encoder limited by ` +
      `${own.encoderLimit || "-"} and ${bare.encoderLimit || "-"}; shares made anew as not decoded: ${reshared})`,
  );
  line("share frames per second", own.fps, "fps", bare.fps, "web view's own capture");
  line("share track frames per second", own.trackFps, "fps", bare.trackFps, "web view's own capture");
  line("share frames encoded per second", own.encodedFps, "fps", bare.encodedFps, "web view's own capture");
  line("share latency, screen to viewer", own.latency, "ms", bare.latency, "web view's own capture");
  if (sound.failed) console.log(`system audio, sink to other side: not measured (${sound.failed})`);
  else line("system audio, sink to other side", sound.product, "ms", sound.floor, "sink monitor read raw");
  await desktop.clickButton("Hang up");
} finally {
  await web.close();
  await browser.close();
  closeTestWindows();
  await program.stop();
}
