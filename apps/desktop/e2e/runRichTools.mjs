// The emoji picker, polls with several answers, link previews, forwarding, group information and
// the profile card between browser installations (see tools/test/59-web-rich-tools.sh).
// E2E_ONLY picks scenarios by name.
import { report, startHarness, stopHarness } from "./harness.mjs";
import composerExtras from "./scenarios/composerExtras.mjs";
import forwardGroup from "./scenarios/forwardGroup.mjs";

const scenarios = { composerExtras, forwardGroup };
const only = (process.env.E2E_ONLY ?? "").split(",").filter(Boolean);

await startHarness();
try {
  for (const [name, run] of Object.entries(scenarios)) {
    if (only.length === 0 || only.some((o) => name.includes(o))) await run();
  }
} finally {
  await stopHarness();
}
process.exit(report());
