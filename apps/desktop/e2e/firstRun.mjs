// A newcomer's first `./quorvin run --web` (see tools/test/58-first-run.sh): the production page,
// without test hooks, as two new users meet it: sign-up, friends, chat and a call, all through
// what they click.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  assert,
  enterCode,
  env,
  expectOnDevicePage,
  field,
  newUser,
  openAuth,
  registerDevice,
  report,
  requestCode,
  scenario,
  startHarness,
  stopHarness,
} from "./harness.mjs";
import { waitForMail } from "./mail.mjs";

const composer = (page) => page.getByRole("textbox", { name: "Write a message…" });
const message = (page, text) => page.locator("p", { hasText: text });

async function send(page, text) {
  await composer(page).fill(text);
  await composer(page).press("Enter");
}

await startHarness({ fakeMedia: true });
try {
  await scenario("first run", async (step, open) => {
    let ann, bob, annUser, bobUser, chat;
    await step("the page has no test hooks and its developer links answer", async () => {
      ann = await open();
      await openAuth(ann);
      assert((await ann.evaluate(() => "__quorvinTest" in window)) === false, "test hooks in the run build");
      assert(
        (await field(ann, "invite").inputValue()) === env.inviteCode,
        "the invite code is not filled in",
      );
      const links = await ann.locator("a[href^='http']").evaluateAll((as) => as.map((a) => a.href));
      assert(links.length > 0, "no developer links");
      for (const link of links) {
        const res = await fetch(link);
        assert(res.ok, `${link} answered ${res.status}`);
      }
    });
    await step("the link in the sign-up mail signs the newcomer in on the page's own origin", async () => {
      annUser = newUser("ann");
      const before = await requestCode(ann, { ...annUser, mode: "signup" });
      const mail = await waitForMail(env.mailDir, annUser.email, before);
      await ann.goto(mail.link);
      await expectOnDevicePage(ann, annUser.username);
      assert(new URL(ann.url()).origin === env.baseUrl, `signed in on ${ann.url()}`);
      await registerDevice(ann);
    });
    await step("a second newcomer mistypes the invite code, corrects it at once and signs up", async () => {
      bob = await open();
      bobUser = newUser("bob");
      await openAuth(bob);
      await requestCode(bob, { ...bobUser, invite: "NOPE-NOPE-1", mode: "signup" });
      await bob.getByRole("alert").filter({ hasText: "Invite code not found." }).waitFor({ timeout: 15_000 });
      // The refused request sent nothing, so it holds back no new one.
      const before = await requestCode(bob, { ...bobUser, invite: env.inviteCode, mode: "signup" });
      await enterCode(bob, bobUser.email, before);
      await expectOnDevicePage(bob, bobUser.username);
      await registerDevice(bob);
      // The suite checks the run's own lines against these users' mails.
      writeFileSync(join(env.artifacts, "users.json"), JSON.stringify({ ann: annUser, bob: bobUser }));
    });
    await step("they become friends on the Friends page", async () => {
      await bob.goto(`${env.baseUrl}/friends`);
      await bob.getByRole("searchbox").fill(annUser.username);
      await bob.getByTestId("search-results").getByRole("button", { name: "Send request" }).click();
      await ann.goto(`${env.baseUrl}/friends`);
      await ann.getByRole("tab", { name: /^Requests · / }).click();
      await ann.getByTestId("tab-requests").getByRole("button", { name: "Accept" }).click();
      await ann.getByRole("tab", { name: /^Friends · / }).click();
      await ann.getByTestId("tab-friends").getByRole("button", { name: "Message" }).click();
      await ann.waitForURL((url) => url.pathname.startsWith("/chats/"), { timeout: 20_000 });
      chat = ann.url();
    });
    await step("they chat both ways", async () => {
      await send(ann, "hello from the first run");
      await bob.goto(chat);
      await message(bob, "hello from the first run").waitFor({ timeout: 30_000 });
      await send(bob, "hello back");
      await message(ann, "hello back").waitFor({ timeout: 30_000 });
    });
    await step("they talk in a call through the token function and the media room", async () => {
      const connected = (page) => page.locator('section[data-call-state="connected"]');
      await ann.locator('[data-call-button="audio"]').click();
      await bob.locator('[aria-label="Incoming call"]').getByRole("button", { name: "Accept" }).click();
      await connected(bob).waitFor({ timeout: 30_000 });
      await connected(ann).waitFor({ timeout: 30_000 });
      await ann.getByRole("button", { name: "Hang up" }).first().click();
      await connected(ann).waitFor({ state: "detached", timeout: 15_000 });
    });
    await step("the call's card tells the caller and the one called which they were", async () => {
      // The one called leaves last and so writes the record.
      await bob.getByRole("button", { name: "Hang up" }).first().click();
      await bob
        .locator('section[data-call-state="connected"]')
        .waitFor({ state: "detached", timeout: 15_000 });
      await ann
        .locator("[data-call-event]")
        .filter({ hasText: "Outgoing call" })
        .waitFor({ timeout: 30_000 });
      await bob
        .locator("[data-call-event]")
        .filter({ hasText: "Incoming call" })
        .waitFor({ timeout: 30_000 });
    });
  });
} finally {
  await stopHarness();
}
process.exit(report());
