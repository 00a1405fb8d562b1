// The profile card, forwarding with re-encrypted files, and group management between three real
// clients on the conversation page; a member removed from a group reads nothing sent after.
import { execFileSync } from "node:child_process";
import { assert, eventually, directConversation, newMember, scenario } from "../harness.mjs";
import { bubble, openConversation, row, say } from "../conversationPage.mjs";

const psql = (sql) =>
  execFileSync("psql", ["-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql], { encoding: "utf8" }).trim();

const befriend = async (a, b) => {
  await a.page.evaluate((id) => window.__quorvinTest.befriend(id), b.userId);
  await b.page.evaluate((id) => window.__quorvinTest.befriend(id), a.userId);
};

// What this device can decrypt of a conversation; a refusal reads as nothing.
const readable = (member, convId) =>
  member.page.evaluate(
    (id) =>
      window.__quorvinTest.messages.read(id).then(
        (list) => list.filter((m) => m.plaintext != null),
        () => [],
      ),
    convId,
  );

const panel = (page) => page.locator("[data-group-info]");
const membersHeading = (page, count) => panel(page).getByText(`Members (${count})`);

export default () =>
  scenario("profile card, forwarding and group information", async (step, open) => {
    let a, b, c, dm, group;
    const run = Date.now().toString(36);
    const groupName = `crew ${run}`;

    await step("three friends, a direct conversation and a group", async () => {
      a = await newMember(open, "fa");
      b = await newMember(open, "fb");
      c = await newMember(open, "fc");
      dm = await directConversation(a, b);
      await befriend(a, c);
      group = await a.page.evaluate(
        ([name, id]) => window.__quorvinTest.createGroup(name, [id]),
        [groupName, b.userId],
      );
      await openConversation(a, dm);
      await openConversation(b, dm);
    });

    const hello = `hello ${run}`;
    await step("a sender's avatar opens their profile card, which Escape closes", async () => {
      await say(a, hello);
      await bubble(b.page, hello).waitFor({ timeout: 15_000 });
      // The avatar sits beside the bubble's column, in the message's outer row.
      await bubble(b.page, hello).locator("xpath=../..").locator("[data-user-popover-trigger]").click();
      const card = b.page.getByRole("dialog", { name: `Profile of ${a.user.username}` });
      await card.waitFor({ timeout: 5_000 });
      await card.getByText(`@${a.user.username}`).waitFor({ timeout: 5_000 });
      await card.getByText("No status set").waitFor({ timeout: 5_000 });
      await eventually("the sender shows as online", async () =>
        (await card.locator("[data-presence]").innerText()).includes("Online"),
      );
      await b.page.keyboard.press("Escape");
      await card.waitFor({ state: "detached", timeout: 5_000 });
      // The header's avatar of a direct conversation opens the same card.
      await b.page.getByRole("button", { name: "Open profile" }).click();
      await card.waitFor({ timeout: 5_000 });
      await b.page.mouse.click(700, 400);
      await card.waitFor({ state: "detached", timeout: 5_000 });
    });

    const photo = `photo ${run}`;
    const bytes = Buffer.from(`forwarded bytes ${run}`);
    await step("a message with a file is forwarded to the group, its file sealed anew there", async () => {
      const originalId = await a.page.evaluate(
        ([conv, text, base64]) =>
          window.__quorvinTest.messages.send(conv, text, [{ base64, mimeType: "text/plain" }]),
        [dm, photo, bytes.toString("base64")],
      );
      await bubble(a.page, photo).hover();
      await row(a.page, photo).getByRole("button", { name: "Forward" }).click();
      const dialog = a.page.getByRole("dialog", { name: "Forward" });
      await dialog.locator("[data-forward-preview]").getByText(photo).waitFor({ timeout: 5_000 });
      await dialog.getByText("📎 1 attachment forwarded").waitFor({ timeout: 5_000 });
      const targets = await dialog.getByRole("checkbox").count();
      assert(targets === 1, `${targets} targets offered; the open conversation must not be one`);
      await dialog.getByRole("checkbox", { name: groupName }).check();
      await dialog.getByRole("button", { name: "Send to 1" }).click();
      await dialog.getByRole("button", { name: "Sent" }).waitFor({ timeout: 20_000 });
      await dialog.waitFor({ state: "detached", timeout: 5_000 });

      const copy = await eventually(
        "the forwarded copy, readable by the other member",
        async () => (await readable(b, group)).find((m) => m.plaintext.includes(photo)),
        20_000,
      );
      const payload = JSON.parse(copy.plaintext);
      assert(payload.text === photo && payload.attachments.length === 1, `the copy reads ${copy.plaintext}`);
      const handle = payload.attachments[0];
      const original = JSON.parse((await readable(a, dm)).find((m) => m.id === originalId).plaintext)
        .attachments[0];
      assert(handle.storagePath.startsWith(`${group}/`), `the copy's file lies in ${handle.storagePath}`);
      assert(
        handle.keyB64 !== original.keyB64 && handle.id !== original.id,
        "the copy shares the original's file",
      );
      const opened = await b.page.evaluate((h) => window.__quorvinTest.attachments.download(h), handle);
      assert(Buffer.from(opened.base64, "base64").equals(bytes), "the forwarded file opens to other bytes");
      assert(
        psql(`select count(*) from public.message_attachments where message_id = '${copy.id}'`) === "1",
        "the copy's file has no row",
      );
      await openConversation(b, group);
      await bubble(b.page, photo).waitFor({ timeout: 15_000 });
    });

    await step("the group panel lists members with roles; an admin adds a friend", async () => {
      await openConversation(a, group);
      await a.page.getByRole("button", { name: "Group info" }).click();
      await membersHeading(a.page, 2).waitFor({ timeout: 10_000 });
      const own = panel(a.page).locator(`[data-member="${a.userId}"]`);
      assert(
        /· you/.test(await own.innerText()) && /Admin/.test(await own.innerText()),
        "the own row is wrong",
      );
      assert(
        /Member/.test(await panel(a.page).locator(`[data-member="${b.userId}"]`).innerText()),
        "b is no member",
      );
      await panel(a.page)
        .getByRole("button", { name: `Add ${c.user.username}` })
        .click();
      await membersHeading(a.page, 3).waitFor({ timeout: 15_000 });
      await panel(a.page)
        .getByText("All your friends are already in this group.")
        .waitFor({ timeout: 5_000 });
    });

    const welcome = `welcome ${run}`;
    await step("the added member reads what is sent next; a plain member sees no add section", async () => {
      await say(a, welcome);
      await eventually(
        "the new member reads the welcome",
        async () => (await readable(c, group)).some((m) => m.plaintext.includes(welcome)),
        30_000,
      );
      await b.page.getByRole("button", { name: "Group info" }).click();
      await membersHeading(b.page, 3).waitFor({ timeout: 15_000 });
      assert((await panel(b.page).getByText("Add members").count()) === 0, "a plain member may add");
      assert(
        (await panel(b.page)
          .getByRole("button", { name: /^Remove / })
          .count()) === 0,
        "a plain member may remove",
      );
      await panel(b.page).getByRole("button", { name: "Close" }).click();
    });

    const after = `after removal ${run}`;
    await step("a removed member reads nothing sent after", async () => {
      await panel(a.page)
        .locator(`[data-member="${c.userId}"]`)
        .getByRole("button", { name: `Remove ${c.user.username}` })
        .click();
      const ask = a.page.getByRole("alertdialog");
      await ask.getByText(`Remove ${c.user.username} from this group?`).waitFor({ timeout: 5_000 });
      await ask.getByRole("button", { name: `Remove ${c.user.username}` }).click();
      await membersHeading(a.page, 2).waitFor({ timeout: 15_000 });
      await say(a, after);
      await bubble(b.page, after).waitFor({ timeout: 15_000 });
      const version = Number(
        psql(
          `select key_version from public.messages where conversation_id = '${group}' order by created_at desc limit 1`,
        ),
      );
      const held = psql(
        `select count(*) from public.conversation_keys k join public.devices d on d.id = k.recipient_device_id
          where k.conversation_id = '${group}' and d.user_id = '${c.userId}' and k.key_version = ${version}`,
      );
      assert(held === "0", "the removed member's device holds the new key");
      const seen = await readable(c, group);
      assert(!seen.some((m) => m.plaintext.includes(after)), "the removed member read a later message");
      const rows = await c.page.evaluate(
        (id) =>
          window.__quorvinTest.supabase
            .from("messages")
            .select("id")
            .eq("conversation_id", id)
            .then((r) => r.data?.length ?? -1),
        group,
      );
      assert(rows === 0, `the removed member still sees ${rows} message rows`);
    });

    await step("a member leaves the group and lands on the chat list", async () => {
      await b.page.getByRole("button", { name: "Group info" }).click();
      await panel(b.page).getByRole("button", { name: "Leave group" }).click();
      await b.page.getByRole("alertdialog").getByRole("button", { name: "Leave group" }).click();
      await b.page.waitForURL((url) => url.pathname === "/chats", { timeout: 15_000 });
      await membersHeading(a.page, 1).waitFor({ timeout: 15_000 });
    });
  });
