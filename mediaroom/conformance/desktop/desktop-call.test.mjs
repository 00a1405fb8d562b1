// A call between the desktop program's web view (an older engine, which publishes the camera
// with rid layers) and a Chromium page, through mediaroom, with end-to-end encrypted media and
// a screen share each way.
// Run by tools/test/62-mediaroom-desktop.sh, which builds the program around the call page.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, test } from "node:test";
import { connectPage, waitForPageTarget } from "../../../apps/desktop/e2e/cdp.mjs";
import { launchBrowser, need, openCall, seen, servePage, signTokenForTest, until } from "../lib/harness.mjs";

const mediaUrl = need("LIVEKIT_URL");
const program = need("DESKTOP_PROGRAM");
const debugPort = Number(need("DESKTOP_DEBUG_PORT"));
const key = "9b0c7d2e4f6a8b1c3d5e7f9a0b2c4d6e9b0c7d2e4f6a8b1c3d5e7f9a0b2c4d6e";

let desk;
let desktop;
let browser;
let page;
let web;

function token(identity) {
  const now = Math.floor(Date.now() / 1000);
  return signTokenForTest(
    {
      iss: need("LIVEKIT_API_KEY"),
      sub: identity,
      name: identity,
      nbf: now,
      exp: now + 600,
      video: {
        room: "desktop-call",
        roomJoin: true,
        canPublish: true,
        canSubscribe: true,
        canPublishData: true,
      },
    },
    need("LIVEKIT_API_SECRET"),
  );
}

/** Calls a function of the call page inside the program and gives its result. */
const inDesktop = (fn, ...args) =>
  desktop.evaluate(
    `Promise.resolve(window.call.${fn}(...${JSON.stringify(args)})).then((v) => (v === undefined ? null : v))`,
  );
const desktopEvents = () => desktop.evaluate("window.call.events()");

before(async () => {
  desk = spawn(program, ["--test-console"], {
    env: {
      ...process.env,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
      QTWEBENGINE_CHROMIUM_FLAGS: [
        "--use-fake-device-for-media-stream",
        "--use-fake-ui-for-media-stream",
        "--autoplay-policy=no-user-gesture-required",
        "--allow-loopback-in-peer-connection",
      ].join(" "),
    },
    stdio: ["ignore", "inherit", "inherit"],
  });
  desktop = await connectPage(await waitForPageTarget(debugPort));
  await desktop.waitFor("window.callReady === true", "the call page in the program", 30_000);
  page = await servePage();
  browser = await launchBrowser();
  web = await openCall(browser, page.url, "chromium");
});

after(async () => {
  await web?.close();
  await browser?.close();
  await page?.close();
  desktop?.close();
  if (desk && desk.exitCode === null) {
    const exited = new Promise((r) => desk.once("exit", r));
    desk.kill("SIGTERM");
    const timer = setTimeout(() => desk.kill("SIGKILL"), 10_000);
    await exited;
    clearTimeout(timer);
  }
});

const audible = (read, what) => until(async () => (await read()) > 0.05, what, 20_000, 200);

const decoding = (read, what, check) =>
  until(
    async () => {
      const s = await read();
      return s && s.framesDecoded > 0 && check(s) ? s : null;
    },
    what,
    30_000,
    500,
  );

test("the program's web view and a Chromium page hold an encrypted call with screen share", async () => {
  const joined = await inDesktop("join", mediaUrl, await token("desktop-user"), key);
  assert.equal(joined.identity, "desktop-user");
  await web.call("join", mediaUrl, await token("web-user"), key);
  assert.equal(await inDesktop("isE2EEEnabled"), true);

  await Promise.all([
    inDesktop("mic", true),
    inDesktop("camera", true),
    web.call("mic", true),
    web.call("camera", true),
  ]);

  await audible(
    () => web.call("audioPeak", "desktop-user", "microphone", 1500),
    "the program's voice in Chromium",
  );
  await audible(
    () => inDesktop("audioPeak", "web-user", "microphone", 1500),
    "Chromium's voice in the program",
  );
  const fromDesktop = await decoding(
    () => web.call("videoStats", "desktop-user", "camera"),
    "the program's camera in Chromium",
    (s) => s.width >= 640,
  );
  assert.equal(fromDesktop.codec, "video/VP9");
  await decoding(
    () => inDesktop("videoStats", "web-user", "camera"),
    "Chromium's camera at 1280x720 in the program",
    (s) => s.width === 1280 && s.height === 720,
  );
  for (const r of await web.call("remotes")) {
    for (const t of r.tracks)
      assert.equal(t.encrypted, true, `${t.source} from the program is not encrypted`);
  }

  // The program's camera and share both come as rid layers on one connection.
  await inDesktop("share", true, false);
  await decoding(
    () => web.call("videoStats", "desktop-user", "screen_share"),
    "the program's screen share in Chromium",
    (s) => s.width >= 960,
  );
  await inDesktop("share", false);
  await until(
    async () => seen(await web.events(), "trackUnsubscribed", "desktop-user", "screen_share")[0],
    "the end of the program's share in Chromium",
  );

  await web.call("share", true, true);
  await decoding(
    () => inDesktop("videoStats", "web-user", "screen_share"),
    "Chromium's screen share in the program",
    (s) => s.width >= 960,
  );
  await until(
    async () => (await inDesktop("audioPeak", "web-user", "screen_share_audio", 1500)) > 0.01,
    "the screen-share audio in the program",
    20_000,
  );

  await inDesktop("send", "from the program", "presence");
  const got = await until(
    async () => seen(await web.events(), "data", "desktop-user")[0],
    "the program's message",
  );
  assert.equal(got.text, "from the program");

  await web.call("share", false);
  await until(
    async () => seen(await desktopEvents(), "trackUnsubscribed", "web-user", "screen_share")[0],
    "the share's end in the program",
  );
  assert.deepEqual(seen(await desktopEvents(), "encryptionError"), []);
  assert.deepEqual(seen(await web.events(), "encryptionError"), []);

  await inDesktop("leave");
  await until(
    async () => seen(await web.events(), "participantDisconnected", "desktop-user")[0],
    "the program's leave",
  );
  await web.call("leave");
});
