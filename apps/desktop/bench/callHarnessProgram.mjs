// The desktop program on the call harness page, signed in as one user of the benchmarks (see
// ./callHarnessPages.mjs): read like a Chromium page of the benchmarks.
import { need, until } from "./callHarnessPages.mjs";
import { pageActions } from "../e2e/desktop-calls/callProgram.mjs";
import { launchProgram } from "../e2e/program.mjs";

/** The program's page as the benchmarks read a page: the harness's call state, clicks. */
function programPage(cdp) {
  const actions = pageActions(cdp);
  return {
    ...actions,
    label: "program",
    kind: () => actions.evaluate(() => window.callHarness.call()?.state.kind ?? null),
  };
}

/** The program signed in as user on the conversation's page, with extra test switches; `stop()` ends it. */
export async function startCallProgram(user, conversationId, switches = []) {
  const program = await launchProgram({
    command: [need("DESKTOP_PROGRAM"), "--test-console", "--test-start-page=/callharness.html", ...switches],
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
