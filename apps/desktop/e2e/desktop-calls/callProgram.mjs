// The desktop program in a call, as the desktop call suite drives it: a person signed up in its own
// page, read like a Chromium page of the call tests; windows of another program (solid colours
// under a title) and the program's picker found through xdotool, for the suite and the share bench.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { newUser } from "../harness.mjs";
import { need, record, toneFile, until } from "../calls/harness.mjs";
import { launchProgram, signUpInProgram } from "../program.mjs";

export const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

/** What a test does in the program's page: evaluate, click by selector or by a button's name. */
export function pageActions(cdp) {
  const evaluate = (fn, ...args) => cdp.evaluate(`(${fn})(...${JSON.stringify(args)})`);
  return {
    evaluate,
    click: (selector) =>
      evaluate((s) => {
        const element = document.querySelector(s);
        element?.click();
        return Boolean(element);
      }, selector),
    clickButton: (name) =>
      evaluate((n) => {
        const b = [...document.querySelectorAll("button")].find(
          (x) => x.getAttribute("aria-label") === n || x.textContent.trim() === n,
        );
        b?.click();
        return Boolean(b);
      }, name),
    hasButton: (name) =>
      evaluate(
        (n) => [...document.querySelectorAll("button")].some((b) => b.getAttribute("aria-label") === n),
        name,
      ),
    /** Evaluates as if the user had just clicked (what screen capture asks of a page). */
    evaluateAsUser: (fn, ...args) =>
      cdp.evaluate(`(${fn})(...${JSON.stringify(args)})`, { userGesture: true }),
  };
}

/** The program's page as the call tests read a page: the call's state as the page shows it. */
function programPage(cdp, hook) {
  const actions = pageActions(cdp);
  return {
    ...actions,
    label: "program",
    hook,
    kind: () =>
      actions.evaluate(() => {
        const section = document.querySelector("section[data-call-state]");
        if (section) return section.getAttribute("data-call-state");
        return document.querySelector('[data-testid="incoming-call-panel"]') ? "incoming" : "idle";
      }),
  };
}

/**
 * The program as a new person: its microphone a tone, its speakers a sink of its own, signed up
 * through its own sign-in page with the mailed code and set up as a device; `stop()` ends it.
 */
export async function startProgramCaller(tag, { tone, sink, storage = {} }) {
  const program = await launchProgram({
    command: [need("DESKTOP_PROGRAM"), "--test-console"],
    debugPort: Number(need("DESKTOP_DEBUG_PORT")),
    env: {
      PULSE_SINK: sink,
      QTWEBENGINE_CHROMIUM_FLAGS: [
        "--use-fake-device-for-media-stream",
        `--use-file-for-fake-audio-capture=${toneFile(tone)}`,
        "--autoplay-policy=no-user-gesture-required",
        "--allow-loopback-in-peer-connection",
      ].join(" "),
    },
  });
  const page = programPage(program.page, program.hook);
  const user = newUser(tag);
  await signUpInProgram(program.page, need("MAIL_DIR"), user);
  await program.page.click('form button[type="submit"]');
  await program.page.waitFor(`location.pathname.startsWith("/chats")`, "the signed-in frame", 30_000);
  // Settings kept from an earlier session: the stores read them when the page loads again.
  await page.evaluate((s) => {
    for (const [k, v] of Object.entries(s)) window.localStorage.setItem(k, JSON.stringify(v));
    sessionStorage.clear();
  }, storage);
  const userId = await program.hook("(await t.identity()).userId");
  return {
    label: tag,
    tag,
    tone,
    sink,
    user,
    userId,
    page,
    kind: page.kind,
    hook: program.hook,
    hear: (ms = 1500, frequencies = [tone]) => record(sink, ms, frequencies),
    /** Opens the conversation by its address, as a link or a reload would. */
    async openChat(conversationId) {
      await page.evaluate((id) => window.location.assign(`/chats/${id}`), conversationId);
      await until(
        () =>
          page
            .evaluate(() => {
              const b = document.querySelector('[data-call-button="audio"]');
              return b !== null && !b.disabled;
            })
            .catch(() => false),
        "the program's call button",
        30_000,
      );
    },
    stop: () => program.stop(),
  };
}

const windows = new Set();

/** A window of another program: a solid colour under a title, recoloured on request. */
export async function testWindow(title, colour, width = 320, height = 200) {
  const child = spawn(need("TEST_WINDOW"), [title, String(width), String(height), colour], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  windows.add(child);
  child.once("exit", () => windows.delete(child));
  const id = await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      const m = /ready (\d+)/.exec(String(d));
      if (m) resolve(m[1]);
    });
    child.once("exit", () => reject(new Error("the test window ended")));
  });
  return {
    id,
    /** Repaints; the window has drawn (and the X server has it) when the promise settles. */
    colour: (rgb) =>
      new Promise((resolve) => {
        const painted = (d) => {
          if (!String(d).includes("painted")) return;
          child.stdout.off("data", painted);
          resolve();
        };
        child.stdout.on("data", painted);
        child.stdin.write(`color ${rgb}\n`);
      }),
    close: () => child.stdin.end("quit\n"),
  };
}

/** Ends every test window still open. */
export function closeTestWindows() {
  for (const child of windows) child.kill();
}

export const pickerTitle = "Choose what to share";
export const magenta = [255, 0, 255];

export function findWindow(title) {
  try {
    return xdotool("search", "--name", `^${title}$`).split("\n")[0] || null;
  } catch {
    return null; // xdotool fails when nothing matches
  }
}

/** How many pixels of a window, as it is on the screen, lie near the colour. */
export function pixelsNear(windowId, [r, g, b]) {
  const raw = execFileSync("import", ["-window", windowId, "-depth", "8", "rgb:-"], {
    maxBuffer: 64 << 20,
  });
  let n = 0;
  for (let i = 0; i + 2 < raw.length; i += 3) {
    if (Math.abs(raw[i] - r) < 40 && Math.abs(raw[i + 1] - g) < 40 && Math.abs(raw[i + 2] - b) < 40) n++;
  }
  return n;
}

/** Presses the program's share button and gives the picker's window once it shows. */
export async function openPicker(program) {
  assert.equal(await program.clickButton("Share screen"), true);
  const id = await until(() => findWindow(pickerTitle), "the picker open", 20_000);
  xdotool("windowfocus", "--sync", id);
  return id;
}

/** Shares the whole screen through the picker (the screen is listed first). */
export async function shareScreen(program, previewColour = magenta) {
  const picker = await openPicker(program);
  // The screen's preview shows the colour once the list is there.
  await until(() => pixelsNear(picker, previewColour) > 1000, "the picker's previews", 20_000);
  xdotool("key", "Home", "Return");
}
