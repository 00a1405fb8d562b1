// Browser tests of people and conversations against the built page and a real local backend:
// friends, the conversation list, the admin page and web push. Settings come from the environment
// (see tools/test/53-web-people.sh); E2E_ONLY picks scenarios by name.
import { runScenarios } from "./harness.mjs";
import admin from "./scenarios/admin.mjs";
import conversations from "./scenarios/conversations.mjs";
import friends from "./scenarios/friends.mjs";
import webPush from "./scenarios/webPush.mjs";

await runScenarios({ friends, conversations, admin, webPush });
