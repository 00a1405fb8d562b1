// Debian's Chromium through playwright-core, kept off the network except loopback.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const args = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--autoplay-policy=no-user-gesture-required",
];
const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";
export const viewport = { width: 1280, height: 800 };

// A camera and microphone that give test patterns, granted without asking: for calls.
const fakeMediaArgs = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"];

/** One browser whose contexts are separate installations (their own storage), cheap to open. */
export async function launchBrowser({ fakeMedia = false } = {}) {
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: fakeMedia ? [...args, ...fakeMediaArgs] : args,
  });
  return {
    browser,
    newInstallation: () => browser.newContext({ viewport }),
    close: () => browser.close().catch(() => undefined),
  };
}

/** A browser with a profile folder of its own (for what needs a persistent profile). */
export async function launchChromium() {
  const profile = mkdtempSync(join(tmpdir(), "quorvin-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args,
    viewport,
  });
  return {
    context,
    async close() {
      await context.close().catch(() => undefined);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
