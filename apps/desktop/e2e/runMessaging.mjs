// Text messaging between browser installations against the built page and a real local backend
// (see tools/test/54-web-messaging.sh): a suite of its own, since it stops and starts the backend.
import { report, startHarness, stopHarness } from "./harness.mjs";
import binding from "./scenarios/binding.mjs";
import messaging from "./scenarios/messaging.mjs";

await startHarness();
try {
  await messaging();
  await binding();
} finally {
  await stopHarness();
}
process.exit(report());
