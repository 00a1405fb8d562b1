// The emoji picker, multiple-choice polls and link previews between two real clients on the
// conversation page.
import { createServer } from "node:http";
import { assert, env, eventually, directConversation, newMember, scenario } from "../harness.mjs";
import { bubble, composer, openConversation, row, say } from "../conversationPage.mjs";

// A page with preview metadata, served on the loopback port the backend's preview function may
// fetch (E2E_PREVIEW_PORT, allowed there through OG_PREVIEW_ALLOW_HOSTS).
const pixel = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
// Every request the page's server saw, with who asked (its user agent): the preview function asks
// as itself, a reader's page as the browser.
function servePreviewPage(port, seen = []) {
  const server = createServer((req, res) => {
    seen.push({ path: req.url, agent: req.headers["user-agent"] ?? "" });
    if (req.url === "/preview.png" || req.url.startsWith("/avatar.png")) {
      res.writeHead(200, { "content-type": "image/png" }).end(pixel);
      return;
    }
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(`<!doctype html><html><head>
<meta property="og:title" content="Loopback article">
<meta property="og:description" content="Served for the preview test">
<meta property="og:site_name" content="Loopback News">
<meta property="og:image" content="http://127.0.0.1:${port}/preview.png">
<title>ignored</title></head><body>article</body></html>`);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}

const card = (page, question) => page.locator("[data-poll]").filter({ hasText: question });
const option = (page, question, text) => card(page, question).getByRole("button", { name: new RegExp(text) });
const optionText = (page, question, text) => option(page, question, text).innerText();

export default () =>
  scenario("emoji picker, multiple-choice polls and link previews", async (step, open) => {
    let a, b, dm;
    const run = Date.now().toString(36);

    await step("two friends with a direct conversation", async () => {
      a = await newMember(open, "ea");
      b = await newMember(open, "eb");
      dm = await directConversation(a, b);
      await openConversation(a, dm);
      await openConversation(b, dm);
    });

    const greeting = `party ${run}`;
    await step(
      "an emoji found by keyword goes in at the cursor, is sent and is remembered as recent",
      async () => {
        await composer(a.page).fill(greeting);
        await composer(a.page).press("Home");
        await a.page.getByRole("button", { name: "Insert emoji" }).click();
        const picker = a.page.getByRole("dialog", { name: "Pick an emoji" });
        await picker.getByRole("searchbox", { name: "Search…" }).fill("tada");
        assert((await picker.locator("section").count()) === 1, "the search kept more than one category");
        await picker.getByRole("button", { name: "party", exact: true }).click();
        assert((await composer(a.page).inputValue()) === `🎉${greeting}`, "the emoji is not at the cursor");
        // The picker stays open for more; the trigger closes it again.
        await a.page.getByRole("button", { name: "Insert emoji" }).click();
        await picker.waitFor({ state: "detached", timeout: 5_000 });
        await composer(a.page).press("Enter");
        await bubble(b.page, `🎉${greeting}`).waitFor({ timeout: 15_000 });
        await a.page.reload();
        await composer(a.page).waitFor({ timeout: 20_000 });
        await a.page.getByRole("button", { name: "Insert emoji" }).click();
        const recents = a.page.locator("[data-emoji-recents]");
        await recents.waitFor({ timeout: 5_000 });
        assert(
          (await recents.getByRole("button").allInnerTexts()).join("") === "🎉",
          "the recent list is wrong",
        );
        await picker.getByRole("searchbox").fill("xyz");
        await picker.getByText("No matches").waitFor({ timeout: 5_000 });
        await a.page.keyboard.press("Escape");
        await picker.waitFor({ state: "detached", timeout: 5_000 });
      },
    );

    await step("a reaction picked from the full picker shows live for the other", async () => {
      await bubble(b.page, greeting).hover();
      await b.page.getByRole("button", { name: "React" }).first().click();
      await b.page.getByRole("button", { name: "More reactions" }).click();
      const picker = b.page.getByRole("dialog", { name: "Pick an emoji" });
      await picker.getByRole("searchbox").fill("rocket");
      await picker.getByRole("button", { name: "rocket", exact: true }).click();
      await picker.waitFor({ state: "detached", timeout: 5_000 });
      await row(a.page, greeting)
        .getByRole("button", { name: /🚀\s*1/ })
        .waitFor({ timeout: 15_000 });
    });

    const question = `which days ${run}?`;
    await step("a poll with several answers counts voters, live for the other client", async () => {
      await a.page.getByRole("button", { name: "Create poll" }).click();
      const dialog = a.page.getByRole("dialog", { name: "Create poll" });
      await dialog.getByRole("textbox", { name: "Question" }).fill(question);
      await dialog.getByRole("textbox", { name: "Answer 1" }).fill("monday");
      await dialog.getByRole("textbox", { name: "Answer 2" }).fill("tuesday");
      await dialog.getByRole("button", { name: "Add answer" }).click();
      await dialog.getByRole("textbox", { name: "Answer 3" }).fill("friday");
      await dialog.getByRole("checkbox", { name: "Allow several answers" }).check();
      await dialog.getByRole("button", { name: "Send" }).click();
      await dialog.waitFor({ state: "detached", timeout: 10_000 });
      await card(b.page, question).getByText("Several answers allowed").waitFor({ timeout: 15_000 });

      // The second pick adds to the first instead of moving it.
      await option(b.page, question, "monday").click();
      await eventually("b's first vote counted", async () =>
        (await optionText(b.page, question, "monday")).includes("1 · 100%"),
      );
      await option(b.page, question, "tuesday").click();
      const total = (page) => card(page, question).locator("[data-poll-total]").innerText();
      await eventually(
        "two options of one voter at the author",
        async () =>
          (await total(a.page)) === "1 voter" &&
          (await optionText(a.page, question, "monday")).includes("1 · 100%") &&
          (await optionText(a.page, question, "tuesday")).includes("1 · 100%"),
      );
      await option(a.page, question, "monday").click();
      await eventually(
        "percentages of two voters at the other",
        async () =>
          (await total(b.page)) === "2 voters" &&
          (await optionText(b.page, question, "monday")).includes("2 · 100%") &&
          (await optionText(b.page, question, "tuesday")).includes("1 · 50%") &&
          (await optionText(b.page, question, "friday")).includes("0 · 0%"),
      );
      // A click on one's own answer withdraws only that one.
      await option(b.page, question, "tuesday").click();
      await eventually(
        "the withdrawal at the author",
        async () =>
          (await optionText(a.page, question, "tuesday")).includes("0 · 0%") &&
          (await optionText(a.page, question, "monday")).includes("2 · 100%"),
      );
      assert(
        (await option(b.page, question, "monday").getAttribute("aria-pressed")) === "true",
        "withdrawing one answer took the other too",
      );
    });

    await step(
      "a link to a loopback page shows its preview for both, the full stop kept in the address",
      async () => {
        const port = Number(process.env.E2E_PREVIEW_PORT);
        assert(port > 0, "E2E_PREVIEW_PORT is not set");
        const seen = [];
        const server = await servePreviewPage(port, seen);
        try {
          const url = `http://127.0.0.1:${port}/article-${run}.`;
          await say(a, `read this ${url}`);
          for (const page of [b.page, a.page]) {
            const preview = row(page, `read this`).locator("[data-link-preview]");
            await preview.waitFor({ timeout: 20_000 });
            const shown = await preview.innerText();
            assert(
              shown.includes("Loopback article") && shown.includes("Served for the preview test"),
              `the card reads ${shown}`,
            );
            assert((await preview.getAttribute("href")) === url, "the card links elsewhere");
            assert((await preview.getAttribute("rel")) === "noopener noreferrer", "the card keeps an opener");
            await eventually("the preview image loaded", () =>
              preview.locator("img").evaluate((img) => img.complete && img.naturalWidth === 1),
            );
            // The picture is the copy the preview function stored, served by the backend.
            const src = await preview.locator("img").getAttribute("src");
            assert(
              src.startsWith(`${env.supabaseUrl}/storage/v1/object/public/link-preview-images/`),
              `the preview image comes from ${src}`,
            );
          }
          const browsers = seen.filter((r) => !r.agent.startsWith("QuorvinLinkPreview/"));
          assert(
            browsers.length === 0,
            `a reader's page asked the page's server for ${browsers.map((r) => r.path)}`,
          );
          assert(
            seen.some((r) => r.path === "/preview.png"),
            "the preview function did not fetch the image itself",
          );
        } finally {
          server.close();
        }
      },
    );

    await step("an avatar address a member chose elsewhere is never loaded by the other's page", async () => {
      const port = Number(process.env.E2E_PREVIEW_PORT);
      const seen = [];
      const server = await servePreviewPage(port, seen);
      try {
        // The member writes the address into its own profile through its real client.
        await a.page.evaluate(
          async ([userId, url]) => {
            const { error } = await window.__quorvinTest.supabase
              .from("profiles")
              .update({ avatar_url: url })
              .eq("user_id", userId);
            if (error) throw new Error(error.message);
          },
          [a.userId, `http://127.0.0.1:${port}/avatar.png?who`],
        );
        const text = `my new face ${run}`;
        await say(a, text);
        await openConversation(b, dm);
        await bubble(b.page, text).waitFor({ timeout: 20_000 });
        const trigger = bubble(b.page, text).locator("xpath=../..").locator("[data-user-popover-trigger]");
        await trigger.waitFor({ timeout: 10_000 });
        assert(
          (await trigger.locator("img").count()) === 0,
          "the bubble's avatar is a picture from elsewhere",
        );
        await trigger.click();
        const card = b.page.locator("[data-user-popover]");
        await card.waitFor({ timeout: 5_000 });
        assert((await card.locator("img").count()) === 0, "the profile card shows a picture from elsewhere");
        await b.page.keyboard.press("Escape");
        assert(
          seen.length === 0,
          `the reader's page asked ${seen.map((r) => r.path)} of the member's server`,
        );
      } finally {
        server.close();
      }
    });
  });
