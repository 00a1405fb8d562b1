// Browser tests against the built page and a real local backend, one scenario after another.
// Settings come from the environment (see tools/test/51-web-e2e.sh); E2E_ONLY picks scenarios by
// file name.
import { runScenarios } from "./harness.mjs";
import account from "./scenarios/account.mjs";
import backup from "./scenarios/backup.mjs";
import device from "./scenarios/device.mjs";
import keys from "./scenarios/keys.mjs";
import looks from "./scenarios/looks.mjs";
import pagePolicy from "./scenarios/pagePolicy.mjs";
import settings from "./scenarios/settings.mjs";
import signInPage from "./scenarios/signInPage.mjs";

// Test-pattern devices: the keys scenario places calls.
await runScenarios(
  { account, signInPage, device, keys, backup, settings, looks, pagePolicy },
  { fakeMedia: true },
);
