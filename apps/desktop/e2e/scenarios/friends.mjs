// Friends between real clients: the search, a request accepted, one declined, one cancelled and
// two that cross; every other page learns of it live.
import { assert, eventually, newMember, scenario, signOutAndStraightIn } from "../harness.mjs";
import { feedCaughtUp, holdTopic } from "../realtimeHold.mjs";
import { asUser, goto, tabOf } from "./people.mjs";

export default () =>
  scenario("friends", async (step, open) => {
    let ann, bob, cat;
    const results = (m) => m.page.getByTestId("search-results");
    const tabList = (m, tab) => m.page.getByTestId(`tab-${tab}`);

    await step("three people sign up", async () => {
      [ann, bob, cat] = await Promise.all([
        newMember(open, "fa"),
        newMember(open, "fb"),
        newMember(open, "fc"),
      ]);
      await Promise.all([ann, bob, cat].map((m) => goto(m, "/friends")));
    });

    await step("the search waits for two characters, then finds by the start of the name", async () => {
      const search = bob.page.getByRole("searchbox");
      await search.fill("f");
      await bob.page.getByText("Type at least 2 characters.").waitFor();
      await search.fill(ann.user.username.slice(0, 8));
      await results(bob).getByText(`@${ann.user.username}`).waitFor();
      assert(
        (await results(bob).getByText(`@${bob.user.username}`).count()) === 0,
        "the search found its user",
      );
    });

    // The request of the next step reaching ann's page shows its friendships channel came back.
    await step("ann signs out and straight back in on the same page", async () => {
      await signOutAndStraightIn(ann);
      await ann.page.getByRole("link", { name: /^Friends/ }).click();
      await tabOf(ann.page, "Requests").waitFor();
    });

    await step("a request shows on both sides, and accepting it makes them friends", async () => {
      await bob.page.getByRole("searchbox").fill(ann.user.username);
      await results(bob).getByRole("button", { name: "Send request" }).click();
      await results(bob).getByText("Request sent").waitFor();
      await tabOf(bob.page, "Pending").getByText("· 1").waitFor();
      // ann's page hears of it without a reload; the rail counts it.
      await tabOf(ann.page, "Requests").filter({ hasText: "· 1" }).waitFor();
      await ann.page.getByRole("link", { name: "Friends (1)" }).waitFor();
      await tabOf(ann.page, "Requests").click();
      await tabList(ann, "requests").getByRole("button", { name: "Accept" }).click();
      await tabOf(ann.page, "Friends").filter({ hasText: "· 1" }).waitFor();
      await tabOf(bob.page, "Friends").click();
      await tabList(bob, "friends").getByText(`@${ann.user.username}`).waitFor();
    });

    await step("a declined request and a cancelled one leave nothing on either side", async () => {
      await cat.page.getByRole("searchbox").fill(ann.user.username);
      await results(cat).getByRole("button", { name: "Send request" }).click();
      await tabOf(ann.page, "Requests").click();
      await tabList(ann, "requests").getByText(`@${cat.user.username}`).waitFor();
      await tabList(ann, "requests").getByRole("button", { name: "Decline" }).click();
      await ann.page.getByText("No incoming requests.").waitFor();
      await results(cat).getByRole("button", { name: "Send request" }).click();
      await tabOf(cat.page, "Pending").click();
      await tabList(cat, "pending").getByRole("button", { name: "Cancel" }).click();
      await cat.page.getByText("No outgoing requests.").waitFor();
      await eventually("ann's requests to empty", async () =>
        (await tabOf(ann.page, "Requests").textContent()).endsWith("· 0"),
      );
    });

    await step("two requests that cross make a friendship", async () => {
      await ann.page.getByRole("searchbox").fill(cat.user.username);
      await results(ann).getByRole("button", { name: "Send request" }).click();
      // cat asks too, from a page that has not heard of ann's request yet.
      await asUser(
        cat,
        (client, id) => client.rpc("send_friend_request", { target_user_id: id }),
        ann.userId,
      );
      await tabOf(ann.page, "Friends").click();
      await tabList(ann, "friends").getByText(`@${cat.user.username}`).waitFor();
      await tabOf(cat.page, "Friends").click();
      await tabList(cat, "friends").getByText(`@${ann.user.username}`).waitFor();
    });

    await step("unfriending removes the friendship on both sides", async () => {
      await tabList(cat, "friends").getByRole("button", { name: "Unfriend" }).click();
      await cat.page.getByText("No friends yet.").waitFor();
      await eventually(
        "ann's friends to drop cat",
        async () => (await tabList(ann, "friends").getByText(`@${cat.user.username}`).count()) === 0,
      );
    });

    await step("a request that came after the list loaded and before its channel joined shows", async () => {
      const topic = await holdTopic(ann.page, `realtime:friendships:${ann.userId}`);
      await goto(ann, "/friends");
      await tabOf(ann.page, "Friends").filter({ hasText: "· 1" }).waitFor({ timeout: 20_000 });
      await eventually("the list's join to be held", () => topic.joinsHeld() > 0, 20_000);
      const sent = await asUser(
        cat,
        (client, id) => client.rpc("send_friend_request", { target_user_id: id }),
        ann.userId,
      );
      assert(!sent?.error, `the request failed: ${sent?.error?.message}`);
      await feedCaughtUp(cat.page);
      topic.release();
      await tabOf(ann.page, "Requests").filter({ hasText: "· 1" }).waitFor({ timeout: 20_000 });
      await ann.page.getByRole("link", { name: "Friends (1)" }).waitFor();
    });
  });
