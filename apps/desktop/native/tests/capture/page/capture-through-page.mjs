// The capture commands as the page meets them: the desktop program runs under the session, and
// its page (reached over the DevTools protocol) calls the commands through the shell's bridge.
// Checks: the screen is listed; once the user chose it in the program's share picker, a thumbnail
// comes back as a JPEG ArrayBuffer, a screen capture streams JPEG frames and stop ends it with the
// end marker, and a tone played into the default output arrives as loud stereo 48 kHz frames;
// stop joins; a capture whose frames the page fetches names its outlet on the channel, whose
// streams carry the raw frames until stop; quitting while captures run exits 0.
//
// Usage: node --experimental-websocket capture-through-page.mjs PROGRAM TONE.wav
import { execFileSync, spawn } from "node:child_process";
import { createServer } from "node:net";

const here = new URL(".", import.meta.url);
const { waitForPageTarget, connectPage } = await import(new URL("../../../../e2e/cdp.mjs", here));

const [programPath, tonePath] = process.argv.slice(2);
if (!programPath || !tonePath) throw new Error("usage: capture-through-page.mjs PROGRAM TONE.wav");

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens the share picker as the page's share button does, and chooses its first entry (the
// screen) the way a user would: the program captures only what the user chose.
async function chooseScreen(page) {
  let chosen;
  const answered = page
    .evaluate(`window.__QUORVIN__.invoke("plugin:display-picker|pick", { texts: { title: "Choose what to share",
      share: "Share", cancel: "Cancel", loading: "…", empty: "-" } })`)
    .then((v) => (chosen = v));
  await sleep(4000); // the list with its previews
  for (let i = 0; i < 30 && chosen === undefined; i += 1) {
    try {
      const picker = execFileSync("xdotool", ["search", "--name", "^Choose what to share$"], { encoding: "utf8" })
        .trim().split("\n")[0];
      execFileSync("xdotool", ["windowfocus", "--sync", picker]);
      execFileSync("xdotool", ["key", "Home", "Return"]);
    } catch {
      // not open yet
    }
    await Promise.race([answered, sleep(2000)]);
  }
  if (!chosen || chosen.kind !== "screen") throw new Error(`the picker gave ${JSON.stringify(chosen)}`);
  return chosen.id;
}

function check(condition, what) {
  if (!condition) throw new Error(`capture page check failed: ${what}`);
  console.log(`capture page: ${what}`);
}

const port = await freePort();
const program = spawn(programPath, [], {
  env: { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
  stdio: ["ignore", "ignore", "pipe"],
});
let programLog = "";
program.stderr.on("data", (chunk) => (programLog += chunk));
const exited = new Promise((resolve) => program.on("exit", (code, signal) => resolve({ code, signal })));

let page;
try {
  page = await connectPage(await waitForPageTarget(port, 60_000));
  await page.waitFor("!!window.__QUORVIN__", "the shell's bridge", 30_000);

  // Helpers in the page: calls, and channels that collect what arrives.
  await page.evaluate(`(() => {
    const bridge = window.__QUORVIN__;
    window.captureCheck = {
      call: (cmd, args) => bridge.invoke(cmd, args ?? {}),
      open(name) {
        const box = { messages: [], ended: false };
        const id = bridge.transformCallback((delivery) => {
          if (delivery.end) box.ended = true;
          else box.messages[delivery.index] = delivery.message;
        });
        window.captureCheck[name] = box;
        return "__CHANNEL__:" + id;
      },
      // Frames of a frame outlet as the page's worker reads them: a stream (its body read as text,
      // a byte a character) of frames, each after its length; the head and the JPEG's start of
      // the first few.
      frames(path, count) {
        return new Promise((resolve) => {
          const got = [];
          const request = new XMLHttpRequest();
          request.open("GET", path);
          request.overrideMimeType("text/plain; charset=x-user-defined");
          let offset = 0;
          request.onreadystatechange = () => {
            if (request.readyState < 3 || got.length >= count) return;
            const text = request.responseText;
            const byte = (i) => text.charCodeAt(i) & 0xff;
            const u32 = (i) => byte(i) + byte(i + 1) * 256 + byte(i + 2) * 65536 + byte(i + 3) * 16777216;
            while (text.length - offset >= 4 && text.length - offset - 4 >= u32(offset)) {
              const at = offset + 4;
              const time = new DataView(Uint8Array.from({ length: 8 }, (_, i) => byte(at + 8 + i)).buffer);
              got.push({ width: u32(at), height: u32(at + 4), capturedMs: time.getFloat64(0, true),
                soi: [byte(at + 16), byte(at + 17)], fetchedMs: Date.now() });
              offset = at + u32(offset);
              if (got.length >= count) {
                resolve({ frames: got });
                request.abort();
                return;
              }
            }
          };
          request.onload = () => resolve({ frames: got, ended: true });
          request.onerror = () => resolve({ frames: got, failed: true });
          request.send();
        });
      },
      // Reads until the outlet ends, as the share's worker does.
      async keepReading(path) {
        for (let i = 0; i < 1000 && !(await window.captureCheck.frames(path, 1e9)).failed; i += 1);
      },
      peak(frame) {
        const bytes = Uint8Array.from(atob(frame.samplesBase64), (c) => c.charCodeAt(0));
        const samples = new Float32Array(bytes.buffer);
        let peak = 0;
        for (const s of samples) peak = Math.max(peak, Math.abs(s));
        return peak;
      },
    };
    return true;
  })()`);

  const sources = await page.evaluate(`captureCheck.call("list_screen_sources")`);
  const screen = sources.find((s) => s.kind === "screen");
  check(screen && screen.width === 1920 && screen.height === 1080 && screen.thumbnailPng === null,
    `list_screen_sources lists the 1920x1080 screen as ${screen?.id}`);

  check((await chooseScreen(page)) === screen.id, "the user chose the screen in the share picker");
  const head = await page.evaluate(`captureCheck.call("capture_screen_source_thumbnail_bytes",
      { sourceId: ${JSON.stringify(screen.id)} })
    .then((b) => b instanceof ArrayBuffer ? Array.from(new Uint8Array(b).slice(0, 2)) : null)`);
  check(head && head[0] === 0xff && head[1] === 0xd8, "the raw thumbnail is a JPEG ArrayBuffer");

  const captureId = await page.evaluate(`captureCheck.call("start_screen_capture", {
      sourceId: ${JSON.stringify(screen.id)}, maxWidth: 640, maxHeight: 360, fps: 10,
      channel: captureCheck.open("video") })`);
  await page.waitFor(`captureCheck.video.messages.filter(Boolean).length >= 3`, "three frames");
  const frame = await page.evaluate(`captureCheck.video.messages[0]`);
  check(frame.captureId === captureId && frame.width === 640 && frame.height === 360 &&
    frame.jpegBase64.startsWith("/9j/"), "start_screen_capture streams 640x360 JPEG frames");
  // The computer's sound goes with the share, while it runs.
  const audioId = await page.evaluate(
    `captureCheck.call("start_system_audio_capture", { channel: captureCheck.open("audio") })`);
  await page.waitFor(`captureCheck.audio.messages.length > 0`, "the first (silent) audio frame");
  const player = spawn("paplay", [tonePath], { stdio: "ignore" });
  const started = Date.now();
  await page.waitFor(`captureCheck.audio.messages.some((f) => f && captureCheck.peak(f) > 0.3)`,
    "a loud audio frame", 15_000);
  const delay = Date.now() - started;
  player.kill();
  const audio = await page.evaluate(`captureCheck.audio.messages.find(Boolean)`);
  check(audio.captureId === audioId && audio.sampleRate === 48000 && audio.channels === 2,
    `the tone arrives as stereo 48 kHz frames (first loud frame after ${delay} ms)`);
  const stopped = await page.evaluate(
    `captureCheck.call("stop_system_audio_capture", { captureId: ${audioId} })`);
  await page.waitFor(`captureCheck.audio.ended`, "the audio end marker");
  check(stopped === null, "stop_system_audio_capture answers null and the stream ends");

  await page.evaluate(`captureCheck.call("stop_screen_capture", { captureId: ${captureId} })`);
  await page.waitFor(`captureCheck.video.ended`, "the capture's end marker");
  check(true, "stop_screen_capture ends the stream with its end marker");

  // The frames fetched beside the channel, as raw bytes from a frame outlet of the shell.
  check((await chooseScreen(page)) === screen.id, "the user chose the screen again");
  const fetchedId = await page.evaluate(`captureCheck.call("start_screen_capture", {
      sourceId: ${JSON.stringify(screen.id)}, maxWidth: 640, maxHeight: 360, fps: 30,
      channel: captureCheck.open("fetched"), fetchFrames: true })`);
  await page.waitFor(`captureCheck.fetched.messages.length > 0`, "where to fetch the frames");
  const notice = await page.evaluate(`captureCheck.fetched.messages[0]`);
  check(notice.captureId === fetchedId && /^\/__quorvin_frames\/[0-9a-f]{32}$/.test(notice.frames),
    `the channel names the frame outlet (${notice.frames})`);
  const read = await page.evaluate(`captureCheck.frames(${JSON.stringify(notice.frames)}, 5)`);
  const fetched = read.frames;
  const fresh = fetched.length === 5 && fetched.every((f, i) => f.width === 640 && f.height === 360 &&
    f.soi[0] === 0xff && f.soi[1] === 0xd8 && f.fetchedMs - f.capturedMs < 5000 &&
    (i === 0 || f.capturedMs > fetched[i - 1].capturedMs));
  check(fresh, `a stream of the outlet carries 640x360 JPEG frames, newer each (${
    fetched.map((f) => Math.round(f.fetchedMs - f.capturedMs)).join(", ")} ms old)`);
  check((await page.evaluate(`captureCheck.fetched.messages.length`)) === 1,
    "no frame comes on the channel itself");
  const madeUp = await page.evaluate(`captureCheck.frames("/__quorvin_frames/${"0".repeat(32)}", 1)`);
  check(madeUp.failed === true && madeUp.frames.length === 0, "a made-up outlet answers nothing");
  const open = page.evaluate(`captureCheck.frames(${JSON.stringify(notice.frames)}, 1e9)`);
  await page.evaluate(`captureCheck.call("stop_screen_capture", { captureId: ${fetchedId} })`);
  await page.waitFor(`captureCheck.fetched.ended`, "the fetched capture's end marker");
  const ended = await open;
  const afterStop = await page.evaluate(`captureCheck.frames(${JSON.stringify(notice.frames)}, 1)`);
  check(ended.ended === true && afterStop.failed === true,
    "after stop the channel and the open stream end, and the outlet answers nothing");

  // Quitting while captures run (and a fetch waits for its frame): the program stops them and
  // exits cleanly.
  await chooseScreen(page);
  await page.evaluate(`captureCheck.call("start_screen_capture", { sourceId: ${JSON.stringify(screen.id)},
      maxWidth: 640, maxHeight: 360, fps: 30, channel: captureCheck.open("v2"), fetchFrames: true })`);
  await page.evaluate(`captureCheck.call("start_system_audio_capture", { channel: captureCheck.open("a2") })`);
  await page.waitFor(`captureCheck.v2.messages.length > 0 && captureCheck.a2.messages.length > 0`,
    "both new captures running");
  await page.evaluate(`void captureCheck.keepReading(captureCheck.v2.messages[0].frames), true`);
  page.close();
  page = undefined;
  program.kill("SIGTERM");
  const end = await Promise.race([exited, new Promise((r) => setTimeout(() => r("timeout"), 20_000))]);
  check(end !== "timeout" && end.code === 0,
    `SIGTERM while captures run exits with 0 (${JSON.stringify(end)})`);
} catch (error) {
  console.error(programLog.split("\n").slice(-30).join("\n"));
  throw error;
} finally {
  page?.close();
  if (program.exitCode === null && program.signalCode === null) program.kill("SIGKILL");
}
