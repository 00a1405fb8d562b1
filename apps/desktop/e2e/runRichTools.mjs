// The emoji picker, polls with several answers, link previews, forwarding, group information and
// the profile card between browser installations (see tools/test/59-web-rich-tools.sh).
import { runScenarios } from "./harness.mjs";
import composerExtras from "./scenarios/composerExtras.mjs";
import forwardGroup from "./scenarios/forwardGroup.mjs";

await runScenarios({ composerExtras, forwardGroup });
