// The desktop program on the call harness page, signed in as one user of the benchmarks (see
// ./callHarnessPages.mjs): read like a Chromium page of the benchmarks.
import { need, until } from "./callHarnessPages.mjs";
import { launchProgram } from "../e2e/program.mjs";

/** The program's page as the call tests read a page: kind, energy, tile flags, clicks. */
function programPage(cdp) {
  const evaluate = (fn, ...args) => cdp.evaluate(`(${fn})(...${JSON.stringify(args)})`);
  return {
    label: "program",
    evaluate,
    kind: () => evaluate(() => window.callHarness.call()?.state.kind ?? null),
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

/** The program signed in as user on the conversation's page; `stop()` ends it. */
export async function startCallProgram(user, conversationId) {
  const program = await launchProgram({
    command: [need("DESKTOP_PROGRAM"), "--test-console", "--test-start-page=/callharness.html"],
    debugPort: Number(need("DESKTOP_DEBUG_PORT")),
    env: {
      QTWEBENGINE_CHROMIUM_FLAGS: [
        "--use-fake-device-for-media-stream",
        "--autoplay-policy=no-user-gesture-required",
        "--allow-loopback-in-peer-connection",
      ].join(" "),
    },
  });
  const page = programPage(program.page);
  await until(
    () => page.evaluate(() => window.callHarness !== undefined).catch(() => false),
    "the harness in the program",
    30_000,
  );
  await page.evaluate(
    (a, r) => window.callHarness.signIn(a, r),
    user.session.access_token,
    user.session.refresh_token,
  );
  await page.evaluate((id) => window.callHarness.open(`/chats/${id}`), conversationId);
  await until(
    () => page.evaluate(() => document.querySelector('[data-call-button="audio"]') !== null),
    "the program's call button",
    30_000,
  );
  return { page, stop: () => program.stop() };
}
