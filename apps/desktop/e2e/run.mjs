// Browser tests against the built page and a real local backend, one scenario after another.
// Settings come from the environment (see tools/test/51-web-e2e.sh); E2E_ONLY picks scenarios by
// file name.
import { report, startHarness, stopHarness } from "./harness.mjs";
import account from "./scenarios/account.mjs";
import backup from "./scenarios/backup.mjs";
import device from "./scenarios/device.mjs";
import keys from "./scenarios/keys.mjs";
import settings from "./scenarios/settings.mjs";
import signInPage from "./scenarios/signInPage.mjs";

const scenarios = { account, signInPage, device, keys, backup, settings };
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
