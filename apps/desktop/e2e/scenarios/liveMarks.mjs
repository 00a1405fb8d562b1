// Reactions, receipts, typing and poll votes between two real clients on the conversation page:
// each change made by one shows up live for the other, and read marks stay hidden for a reader
// who turned read receipts off.
import { execFileSync } from "node:child_process";
import {
  assert,
  eventually,
  directConversation,
  newMember,
  openConversationPage,
  scenario,
} from "../harness.mjs";

const psql = (sql) =>
  execFileSync("psql", ["-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql], { encoding: "utf8" }).trim();

const composer = (page) => page.getByRole("textbox", { name: "Write a message…" });
const bubble = (page, text) =>
  page.locator("[data-message-id]").filter({ has: page.locator("p", { hasText: text }) });
// The bubble's row: the bubble itself plus its chips and ticks.
const row = (page, text) => bubble(page, text).locator("xpath=..");
const ticks = (page, text) => bubble(page, text).getByRole("img", { name: /^(Sent|Delivered|Read)$/ });

async function say(member, text) {
  await composer(member.page).fill(text);
  await composer(member.page).press("Enter");
}

const setReadReceipts = (member, on) =>
  member.page.evaluate(
    async ([id, value]) => {
      const { error } = await window.__quorvinTest.supabase
        .from("profiles")
        .update({ show_read_receipts: value })
        .eq("user_id", id);
      if (error) throw new Error(error.message);
    },
    [member.userId, on],
  );

const tickOf = (page, text) => ticks(page, text).getAttribute("aria-label");

export default () =>
  scenario("live reactions, receipts, typing and polls", async (step, open) => {
    let a, b, dm;
    const run = Date.now().toString(36);

    await step("two friends with a direct conversation", async () => {
      a = await newMember(open, "ra");
      b = await newMember(open, "rb");
      dm = await directConversation(a, b);
      await openConversationPage(a, dm);
    });

    const first = `first ${run}`;
    await step(
      "a message stays sent until the reader opens it, then delivered but not read while the reader hides reads",
      async () => {
        await setReadReceipts(b, false);
        await say(a, first);
        await bubble(a.page, first).waitFor({ timeout: 10_000 });
        await eventually("the sent tick", async () => (await tickOf(a.page, first)) === "Sent");
        await openConversationPage(b, dm);
        await bubble(b.page, first).waitFor({ timeout: 10_000 });
        await eventually(
          "the delivered tick",
          async () => (await tickOf(a.page, first)) === "Delivered",
          20_000,
        );
        // The reader's page marked it read too; the backend keeps that mark from the sender.
        const id = await bubble(b.page, first).getAttribute("data-message-id");
        const readRows = await eventually("the reader's read mark in the database", () =>
          Number(psql(`select count(*) from public.message_reads where message_id = '${id}'`)),
        );
        assert(readRows === 1, "the reader's page did not mark the message read");
        await a.page.reload();
        await bubble(a.page, first).waitFor({ timeout: 20_000 });
        await eventually(
          "the delivered tick after a reload",
          async () => (await tickOf(a.page, first)) === "Delivered",
        );
        assert((await row(a.page, first).getByText("Seen").count()) === 0, "a hidden read shows as seen");
      },
    );

    const second = `second ${run}`;
    await step("with read receipts on, the next message turns read and carries the seen mark", async () => {
      await setReadReceipts(b, true);
      await say(a, second);
      await bubble(b.page, second).waitFor({ timeout: 10_000 });
      await eventually("the read tick", async () => (await tickOf(a.page, second)) === "Read", 20_000);
      await row(a.page, second).getByText("Seen").waitFor({ timeout: 10_000 });
    });

    await step("a reaction toggled on a bubble appears and goes away for the other", async () => {
      await bubble(b.page, second).hover();
      await b.page.getByRole("button", { name: "React" }).first().click();
      await b.page.getByRole("button", { name: "❤️", exact: true }).click();
      const chip = (page) => row(page, second).getByRole("button", { name: /❤️\s*1/ });
      await chip(a.page).waitFor({ timeout: 10_000 });
      assert(
        (await chip(b.page).getAttribute("aria-pressed")) === "true",
        "the reactor's chip is not marked as own",
      );
      assert(
        (await chip(a.page).getAttribute("aria-pressed")) === "false",
        "the other's chip is marked as own",
      );
      await chip(a.page).click();
      await row(b.page, second)
        .getByRole("button", { name: /❤️\s*2/ })
        .waitFor({ timeout: 10_000 });
      await row(b.page, second)
        .getByRole("button", { name: /❤️\s*2/ })
        .click();
      await row(a.page, second)
        .getByRole("button", { name: /❤️\s*1/ })
        .waitFor({ timeout: 10_000 });
    });

    await step(
      "typing shows for the other and ends with the send, the message list staying put",
      async () => {
        // The list's height: a typing line that came and went with its own space would move every
        // bubble (and lay them all out again) each time the other starts or stops.
        const listHeight = () =>
          a.page.getByRole("log").evaluate((list) => list.getBoundingClientRect().height);
        const before = await listHeight();
        await composer(b.page).pressSequentially("typing", { delay: 20 });
        const line = a.page.locator("[data-typing]");
        await line.waitFor({ timeout: 10_000 });
        const shown = await line.innerText();
        assert(/typing…$/.test(shown), `the typing line reads ${shown}`);
        const whileTyping = await listHeight();
        assert(
          whileTyping === before,
          `the message list went from ${before} px to ${whileTyping} px as the typing line showed`,
        );
        await composer(b.page).press("Enter");
        await line.waitFor({ state: "detached", timeout: 10_000 });
        const after = await listHeight();
        assert(
          after === before,
          `the message list went from ${before} px to ${after} px as the typing line went`,
        );
      },
    );

    const question = `lunch ${run}?`;
    await step("a poll vote appears live, moves and is withdrawn", async () => {
      await a.page.getByRole("button", { name: "Create poll" }).click();
      const dialog = a.page.getByRole("dialog", { name: "Create poll" });
      await dialog.getByRole("textbox", { name: "Question" }).fill(question);
      await dialog.getByRole("textbox", { name: "Answer 1" }).fill("noodles");
      await dialog.getByRole("textbox", { name: "Answer 2" }).fill("salad");
      await dialog.getByRole("button", { name: "Send" }).click();
      await dialog.waitFor({ state: "detached", timeout: 10_000 });
      const card = (page) => page.locator("[data-poll]").filter({ hasText: question });
      await card(b.page).waitFor({ timeout: 10_000 });
      const total = (page) => card(page).locator("[data-poll-total]");
      await card(b.page)
        .getByRole("button", { name: /noodles/ })
        .click();
      await eventually("one vote at the author", async () => (await total(a.page).innerText()) === "1 vote");
      assert(
        (
          await card(a.page)
            .getByRole("button", { name: /noodles/ })
            .innerText()
        ).includes("1 · 100%"),
        "the vote is not on its option",
      );
      assert(
        (await row(a.page, question).locator(".animate-reaction-pop").count()) === 0,
        "a vote shows as a chip",
      );
      await card(b.page).getByRole("button", { name: /salad/ }).click();
      await eventually("the vote moved", async () =>
        (await card(a.page).getByRole("button", { name: /salad/ }).innerText()).includes("1 · 100%"),
      );
      assert((await total(a.page).innerText()) === "1 vote", "moving the vote counted it twice");
      await card(b.page).getByRole("button", { name: /salad/ }).click();
      await eventually("the vote withdrawn", async () => (await total(a.page).innerText()) === "0 votes");
    });
  });
