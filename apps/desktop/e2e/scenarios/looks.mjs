// How the signed-in pages look and sit for three people in Chromium: nothing covers the composer
// or one's own messages, fields and switches keep their room, texts stay readable, emoji are drawn
// in colour on a machine without a colour emoji font of its own, and the sign-in page stands still
// while it waits.
import { execFileSync } from "node:child_process";
import { toneWav } from "../toneWav.mjs";
import { assert, directConversation, env, eventually, newMember, scenario } from "../harness.mjs";
import { bubble, composer, openConversation, row, say } from "../conversationPage.mjs";

const psql = (sql) =>
  execFileSync("psql", ["-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql], { encoding: "utf8" }).trim();

const box = async (locator) => {
  const b = await locator.boundingBox();
  assert(b, "an element has no box");
  return b;
};
const overlap = (p, q) =>
  p.x < q.x + q.width && q.x < p.x + p.width && p.y < q.y + q.height && q.y < p.y + p.height;
const inside = (inner, outer) =>
  inner.x >= outer.x - 0.5 &&
  inner.y >= outer.y - 0.5 &&
  inner.x + inner.width <= outer.x + outer.width + 0.5 &&
  inner.y + inner.height <= outer.y + outer.height + 0.5;

// The share of an element's pixels that are clearly coloured (an emoji drawn in grey, or as an
// empty box, has none).
async function colouredShare(page, locator) {
  const png = (await locator.screenshot()).toString("base64");
  return page.evaluate(async (data) => {
    // Decoded in place: the page's policy allows no fetch of a data: address.
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const g = canvas.getContext("2d");
    g.drawImage(image, 0, 0);
    const { data: px } = g.getImageData(0, 0, image.width, image.height);
    let coloured = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 80) coloured += 1;
    }
    return coloured / (px.length / 4);
  }, png);
}

// WCAG contrast of an element's text against the first background behind it.
const contrast = (locator) =>
  locator.evaluate((el) => {
    const rgb = (text) => (text.match(/[\d.]+/g) ?? []).map(Number);
    const luminance = ([r, g, b]) => {
      const c = [r, g, b].map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    let back = el;
    while (back && (rgb(getComputedStyle(back).backgroundColor)[3] ?? 1) === 0) back = back.parentElement;
    const fg = luminance(rgb(getComputedStyle(el).color));
    const bg = luminance(rgb(back ? getComputedStyle(back).backgroundColor : "rgb(255,255,255)"));
    return (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05);
  });

export default () =>
  scenario("looks of the signed-in pages", async (step, open) => {
    let a, b, c, dm, group;
    const run = Date.now().toString(36);

    await step("three people, a direct conversation and a group", async () => {
      [a, b, c] = await Promise.all(["la", "lb", "lc"].map((tag) => newMember(open, tag)));
      dm = await directConversation(a, b);
      await a.page.evaluate((id) => window.__quorvinTest.befriend(id), c.userId);
      await c.page.evaluate((id) => window.__quorvinTest.befriend(id), a.userId);
      group = await a.page.evaluate(
        ([name, ids]) => window.__quorvinTest.createGroup(name, ids),
        [`looks ${run}`, [b.userId, c.userId]],
      );
    });

    await step("the backup offer takes its own room: the composer under it can be typed in", async () => {
      await a.page.goto(`${env.baseUrl}/chats/${dm}`);
      const offer = a.page.getByRole("status").filter({ hasText: "Create a device backup now" });
      await offer.waitFor({ timeout: 20_000 });
      const field = composer(a.page);
      await field.waitFor({ timeout: 20_000 });
      assert(!overlap(await box(offer), await box(field)), "the backup offer covers the composer");
      const { x, y, width, height } = await box(field);
      await a.page.mouse.click(x + width - 12, y + height / 2);
      assert(
        await field.evaluate((el) => document.activeElement === el),
        "a click into the message box did not reach it",
      );
      await a.page.keyboard.type(`typed beside the offer ${run}`);
      await a.page.keyboard.press("Enter");
      await bubble(a.page, `typed beside the offer ${run}`).waitFor({ timeout: 15_000 });
      await a.page.getByRole("button", { name: "Don't ask again" }).click();
    });

    await step("the sign-in page runs no animation while it waits", async () => {
      const page = await open();
      await page.goto(`${env.baseUrl}/auth`);
      await page.locator("#email").waitFor({ timeout: 15_000 });
      await page.waitForTimeout(1_500);
      const running = await page.evaluate(() =>
        document
          .getAnimations()
          .filter((x) => x.playState === "running")
          .map((x) => (x.animationName ?? x.constructor.name) + " on " + (x.effect?.target?.className ?? "")),
      );
      assert(running.length === 0, `animations run on the idle sign-in page: ${running.join(", ")}`);
      await page.close();
    });

    const party = `party ${run} 🎉😀❤️`;
    await step("emoji are drawn in colour in a message, the reaction bar and the picker", async () => {
      await say(a, party);
      await openConversation(b, dm);
      const text = bubble(b.page, party).locator("p").first();
      await text.waitFor({ timeout: 15_000 });
      await eventually(
        "the message's emoji in colour",
        async () => (await colouredShare(b.page, text)) > 0.01,
      );
      await bubble(b.page, party).hover();
      await row(b.page, party).getByRole("button", { name: "React" }).click();
      const quick = b.page.getByRole("button", { name: "👍" }).first();
      await quick.waitFor({ timeout: 5_000 });
      await eventually(
        "the reaction bar's emoji in colour",
        async () => (await colouredShare(b.page, quick)) > 0.05,
      );
      await b.page.getByRole("button", { name: "Insert emoji" }).click();
      const picked = b.page
        .getByRole("dialog", { name: "Pick an emoji" })
        .getByRole("button")
        .filter({ hasText: "😀" })
        .first();
      await picked.waitFor({ timeout: 5_000 });
      await eventually(
        "the picker's emoji in colour",
        async () => (await colouredShare(b.page, picked)) > 0.05,
      );
      await b.page.keyboard.press("Escape");
    });

    await step("the in-chat search box has room, and a list search without hits says so", async () => {
      await b.page.getByRole("button", { name: "Search", exact: true }).click();
      const field = b.page.getByRole("searchbox", { name: "Search in conversation…" });
      await field.waitFor({ timeout: 5_000 });
      const { width } = await box(field);
      assert(width >= 160, `the search box is ${Math.round(width)} px wide`);
      await field.fill(`nothing like this ${run}`);
      await b.page.getByRole("search").getByText("No matches").waitFor({ timeout: 5_000 });
      await b.page.getByPlaceholder("Search…").fill(`no such chat ${run}`);
      const list = b.page.getByRole("complementary", { name: "Conversations" });
      await list.getByTestId("search-empty").getByText("No matches").waitFor({ timeout: 5_000 });
      assert(
        (await list.getByText("No conversations yet").count()) === 0,
        "an empty search reads as no chats",
      );
      await b.page.getByPlaceholder("Search…").fill("");
    });

    await step("a voice note's length stands beside its waveform", async () => {
      await a.page.evaluate(
        ([conv, text, base64]) =>
          window.__quorvinTest.messages.send(conv, text, [{ base64, mimeType: "audio/wav" }]),
        [dm, `voice ${run}`, toneWav(440, { seconds: 1, rate: 8000 }).toString("base64")],
      );
      const note = b.page.locator("[data-voice-note]").last();
      await note.waitFor({ timeout: 20_000 });
      const time = await box(note.locator("[data-voice-time]"));
      const wave = await box(note.getByRole("slider"));
      const bars = await note
        .getByRole("slider")
        .locator("span")
        .evaluateAll((spans) => spans.map((s) => s.getBoundingClientRect().right));
      const right = Math.max(...bars);
      assert(
        wave.x + wave.width <= time.x + 0.5 && right <= time.x + 0.5,
        "the waveform runs into the length",
      );
    });

    await step("editing an own message keeps its Cancel readable on the bubble", async () => {
      const mine = `to be edited ${run}`;
      await say(a, mine);
      await bubble(a.page, mine).click({ button: "right" });
      await a.page.getByRole("menuitem", { name: "Edit" }).click();
      const cancel = a.page
        .getByRole("textbox", { name: "Edit" })
        .locator("xpath=..")
        .getByRole("button", { name: "Cancel", exact: true });
      await cancel.waitFor({ timeout: 5_000 });
      const ratio = await contrast(cancel);
      assert(ratio >= 3, `Cancel has a contrast of ${ratio.toFixed(2)} on its bubble`);
      await cancel.click();
    });

    await step("the admin switch's knob stays inside its track, on and off", async () => {
      psql(`update public.profiles set is_admin = true where user_id = '${a.userId}'`);
      await a.page.goto(`${env.baseUrl}/admin`);
      const toggle = a.page.getByRole("switch", { name: "Allow new signups" });
      await toggle.waitFor({ timeout: 20_000 });
      // Off and on again: the scenarios after this one still sign people up.
      for (let turn = 0; turn < 2; turn += 1) {
        const was = await toggle.getAttribute("aria-checked");
        await toggle.click();
        await eventually(
          "the switch to turn",
          async () => (await toggle.getAttribute("aria-checked")) !== was,
        );
        // The knob moves over a transition; where it comes to rest counts.
        await a.page.waitForTimeout(400);
        assert(
          inside(await box(toggle.locator("span").last()), await box(toggle)),
          "the knob stands out of its track",
        );
      }
    });

    await step("the group panel stands beside the messages, not over one's own", async () => {
      await openConversation(a, group);
      const mine = `mine in the group ${run}`;
      await say(a, mine);
      await bubble(a.page, mine).waitFor({ timeout: 15_000 });
      await a.page.getByRole("button", { name: "Group info" }).click();
      const panel = a.page.locator("[data-group-info]");
      await panel.waitFor({ timeout: 5_000 });
      const p = await box(panel);
      assert(!overlap(await box(bubble(a.page, mine)), p), "the group panel covers the own message");
      assert(!overlap(await box(composer(a.page)), p), "the group panel covers the composer");
    });
  });
