// The conversation list between real clients: a direct conversation from the friends page, a
// group of three, live unread badges on the row, the Archive tab and the rail, archive and mute,
// the search, and the accept card of a direct conversation a stranger opened.
import { assert, eventually, newMember, scenario, signOutAndStraightIn } from "../harness.mjs";
import { feedCaughtUp, holdTopic } from "../realtimeHold.mjs";
import { asUser, goto, rowOf, sendMessage } from "./people.mjs";

export const befriend = async (a, b) => {
  await asUser(a, (client, id) => client.rpc("send_friend_request", { target_user_id: id }), b.userId);
  await asUser(b, (client, id) => client.rpc("send_friend_request", { target_user_id: id }), a.userId);
};

const openRowMenu = async (row) => {
  await row.hover();
  await row.getByRole("button", { name: "Actions" }).click();
};

export default () =>
  scenario("conversations", async (step, open) => {
    let ann, bob, cat, dan, dmId, groupId;
    const groupName = `Trip ${Date.now().toString(36)}`;

    await step("three friends and a stranger sign up", async () => {
      [ann, bob, cat, dan] = await Promise.all(["ca", "cb", "cc", "cd"].map((tag) => newMember(open, tag)));
      await befriend(ann, bob);
      await befriend(ann, cat);
    });

    await step("Message on a friend opens the direct conversation, the same one each time", async () => {
      await goto(bob, "/friends");
      const message = bob.page.getByTestId("tab-friends").getByRole("button", { name: "Message" });
      await message.click();
      await bob.page.waitForURL((url) => url.pathname.startsWith("/chats/"));
      dmId = new URL(bob.page.url()).pathname.split("/")[2];
      await rowOf(ann.page, `@${bob.user.username}`).waitFor();
      await goto(bob, "/friends");
      await message.click();
      await bob.page.waitForURL((url) => url.pathname === `/chats/${dmId}`);
    });

    await step("a group of three: named, two friends picked, seen by all three", async () => {
      await ann.page.getByRole("button", { name: "New group" }).click();
      const dialog = ann.page.getByRole("dialog", { name: "New group" });
      const create = dialog.getByRole("button", { name: "Create group" });
      await dialog.getByPlaceholder("Team chat").fill("   ");
      assert(await create.isDisabled(), "a blank name can be submitted");
      await dialog.getByPlaceholder("Team chat").fill(groupName);
      await dialog.getByRole("button", { name: new RegExp(bob.user.username) }).click();
      await dialog.getByRole("button", { name: new RegExp(cat.user.username) }).click();
      await dialog.getByText("Add friends (2)").waitFor();
      await create.click();
      await ann.page.waitForURL(
        (url) => /^\/chats\/[0-9a-f-]{36}$/.test(url.pathname) && !url.pathname.endsWith(dmId),
      );
      groupId = new URL(ann.page.url()).pathname.split("/")[2];
      for (const m of [bob, cat]) await rowOf(m.page, groupName).getByText("3 members").waitFor();
    });

    await step("a message from another user raises the row's badge and the rail's, live", async () => {
      await goto(ann, "/chats");
      const row = rowOf(ann.page, groupName);
      await sendMessage(cat, groupId);
      await row.getByLabel("Unread: 1").waitFor();
      assert(
        (await row.getByText(groupName).getAttribute("class")).includes("font-semibold"),
        "the title is not bold",
      );
      await ann.page.getByRole("link", { name: "Chats (1)" }).waitFor();
      await sendMessage(cat, groupId);
      await row.getByLabel("Unread: 2").waitFor();
      // Messages of the user's own, from any device, never count.
      await sendMessage(ann, groupId);
      await ann.page.getByRole("link", { name: "Chats (2)" }).waitFor();
      await ann.page.waitForTimeout(400);
      assert((await row.getByLabel("Unread: 2").count()) === 1, "an own message was counted");
    });

    await step("signed out and straight back in on the same page, the badge still rises live", async () => {
      await signOutAndStraightIn(ann);
      const row = rowOf(ann.page, groupName);
      await row.getByLabel("Unread: 2").waitFor();
      await sendMessage(cat, groupId);
      await row.getByLabel("Unread: 3").waitFor();
      await ann.page.getByRole("link", { name: "Chats (3)" }).waitFor();
    });

    await step(
      "a message that came after the list loaded and before its channel joined still counts",
      async () => {
        const topic = await holdTopic(ann.page, `realtime:conv-ctx:${ann.userId}`);
        await goto(ann, "/chats");
        const row = rowOf(ann.page, groupName);
        await row.getByLabel("Unread: 3").waitFor({ timeout: 20_000 });
        await eventually("the list's join to be held", () => topic.joinsHeld() > 0, 20_000);
        await sendMessage(cat, groupId);
        await feedCaughtUp(dan.page);
        topic.release();
        await row.getByLabel("Unread: 4").waitFor({ timeout: 20_000 });
        await ann.page.getByRole("link", { name: "Chats (4)" }).waitFor();
      },
    );

    await step("archive moves a row to the Archive tab, whose badge counts its unread", async () => {
      const row = rowOf(ann.page, `@${bob.user.username}`);
      await openRowMenu(row);
      await ann.page.getByRole("menuitem", { name: "Archive" }).click();
      await eventually("the row to leave the active list", async () => (await row.count()) === 0);
      await sendMessage(bob, dmId);
      await ann.page.getByTestId("archive-badge").filter({ hasText: "1" }).waitFor();
      await ann.page.getByRole("tab", { name: /^Archive/ }).click();
      await rowOf(ann.page, `@${bob.user.username}`).getByLabel("Unread: 1").waitFor();
      await openRowMenu(rowOf(ann.page, `@${bob.user.username}`));
      await ann.page.getByRole("menuitem", { name: "Unarchive" }).click();
      await ann.page.getByText("Nothing archived").waitFor();
      await ann.page.getByRole("tab", { name: "Active" }).click();
    });

    await step("a muted row keeps counting in grey and offers Unmute", async () => {
      const row = rowOf(ann.page, groupName);
      await openRowMenu(row);
      await ann.page.getByRole("menuitem", { name: /^Mute/ }).click();
      await ann.page.getByRole("menuitem", { name: "1 hour" }).click();
      await row.getByTestId("muted-mark").waitFor();
      await sendMessage(cat, groupId);
      const badge = row.getByLabel("Unread: 5");
      await badge.waitFor();
      assert((await badge.getAttribute("class")).includes("bg-fg-muted"), "a muted badge is not grey");
      assert(
        (await row.getByText(groupName).getAttribute("class")).includes("font-normal"),
        "a muted title is bold",
      );
      await openRowMenu(row);
      await ann.page.getByRole("menuitem", { name: "Unmute" }).click();
      await eventually("the mute to end", async () => (await row.getByTestId("muted-mark").count()) === 0);
    });

    await step("the search finds people by name and groups by name", async () => {
      const search = ann.page.getByRole("searchbox");
      await search.fill(bob.user.username.slice(0, 5).toUpperCase());
      await rowOf(ann.page, `@${bob.user.username}`).waitFor();
      await eventually(
        "the group to be filtered out",
        async () => (await rowOf(ann.page, groupName).count()) === 0,
      );
      await search.fill("no such conversation");
      await ann.page.getByText("No matches", { exact: true }).waitFor();
      await search.fill("");
    });

    await step("a direct conversation a stranger opened is an accept card until accepted", async () => {
      const opened = await asUser(
        dan,
        (client, id) => client.rpc("create_dm", { target_user_id: id }),
        ann.userId,
      );
      assert(typeof opened.data === "string", `create_dm answered ${JSON.stringify(opened)}`);
      const card = ann.page.getByTestId("conversation-accept-card").filter({ hasText: dan.user.username });
      await card.getByText("Wants to be friends").waitFor();
      await card.getByRole("button", { name: "Accept" }).click();
      await rowOf(ann.page, `@${dan.user.username}`).waitFor();
    });
  });
