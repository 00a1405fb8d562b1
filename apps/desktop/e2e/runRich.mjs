// Rich messages between browser installations against the built page and a real local backend
// (see tools/test/56-web-rich.sh). E2E_ONLY picks scenarios by name.
import { report, startHarness, stopHarness } from "./harness.mjs";
import attachmentViews from "./scenarios/attachmentViews.mjs";
import attachments from "./scenarios/attachments.mjs";
import hostilePeer from "./scenarios/hostilePeer.mjs";
import liveMarks from "./scenarios/liveMarks.mjs";

const scenarios = { attachments, attachmentViews, liveMarks, hostilePeer };
const only = (process.env.E2E_ONLY ?? "").split(",").filter(Boolean);

// Chromium's fake microphone gives the voice recorder a real stream without a prompt.
await startHarness({ fakeMedia: true });
try {
  for (const [name, run] of Object.entries(scenarios)) {
    if (only.length === 0 || only.some((o) => name.includes(o))) await run();
  }
} finally {
  await stopHarness();
}
process.exit(report());
