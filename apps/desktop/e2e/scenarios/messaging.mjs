// Text messaging between two real clients over the local backend: sending, replies, edits within
// and after the 24 hours, deletion, self-destructing messages, history after a reload, the outbox
// while the backend is down and while it is slow, only ciphertext in the database, the whole
// history of a long conversation, the view at the bottom, unread and muted counts, and a page
// left open across an update of the front end.
import { execFileSync } from "node:child_process";
import { assert, env, eventually, directConversation, newMember, scenario } from "../harness.mjs";
import { startLocalbase, stopLocalbase } from "../localbase.mjs";
import { feedCaughtUp, holdTopic } from "../realtimeHold.mjs";

const psql = (sql) =>
  execFileSync("psql", ["-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql], { encoding: "utf8" }).trim();

// Every table of the database, as text: what a plaintext would show up in.
const databaseText = () =>
  execFileSync("pg_dump", ["--data-only", "--no-owner"], {
    encoding: "utf8",
    maxBuffer: 1 << 28,
    stdio: ["ignore", "pipe", "ignore"],
  });

const composer = (page) => page.getByRole("textbox", { name: "Write a message…" });
// A message's own bubble: its text, not a quote of it in a reply.
const bubble = (page, text) =>
  page.locator("[data-message-id]").filter({ has: page.locator("p", { hasText: text }) });

async function openConversation(member, convId) {
  await member.page.goto(`${env.baseUrl}/chats/${convId}`);
  await composer(member.page).waitFor({ timeout: 20_000 });
}

async function say(member, text) {
  await composer(member.page).fill(text);
  await composer(member.page).press("Enter");
}

async function menu(page, text, item) {
  await bubble(page, text).click({ button: "right" });
  await page.getByRole("menuitem", { name: item }).click();
}

const idOf = (page, text) => bubble(page, text).getAttribute("data-message-id");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Where each text stands among the page's bubbles (-1: not shown), its quotes aside. */
const positions = (page, texts) =>
  page.evaluate(
    (wanted) => {
      const bubbles = [...document.querySelectorAll("[data-message-id]")];
      return wanted.map((t) =>
        bubbles.findIndex((b) =>
          [...b.querySelectorAll("p")].some(
            (p) => !p.closest("[data-quote-of]") && p.textContent.includes(t),
          ),
        ),
      );
    },
    [...texts],
  );

/** Every text shown once, in the given order. */
async function shownInOrder(page, texts, what) {
  const at = await positions(page, texts);
  assert(
    at.every((p, i) => p >= 0 && (i === 0 || p > at[i - 1])),
    `${what}: positions ${JSON.stringify(at)}`,
  );
  for (const t of texts) assert((await bubble(page, t).count()) === 1, `${what}: "${t}" shown twice`);
}

/** How far the message list is from its end, in pixels. */
const fromBottom = (page) =>
  page
    .getByRole("log", { name: "Messages" })
    .evaluate((list) => list.scrollHeight - list.scrollTop - list.clientHeight);

/** A plain picture drawn by the page, as a file for the attach button. */
async function picture(page, width, height) {
  const base64 = await page.evaluate(
    async ([w, h]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext("2d");
      g.fillStyle = "#3a7";
      g.fillRect(0, 0, w, h);
      const blob = await new Promise((r) => canvas.toBlob(r, "image/png"));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = "";
      for (const b of bytes) s += String.fromCharCode(b);
      return btoa(s);
    },
    [width, height],
  );
  return { name: "picture.png", mimeType: "image/png", buffer: Buffer.from(base64, "base64") };
}

const isSend = (url) => url.pathname.endsWith("/rest/v1/messages");

/** The total unread badge on the rail's chats link. */
const totalBadge = (page) => page.locator('a[href="/chats"]').getByTestId("rail-badge");

export default () =>
  scenario("text messaging", async (step, open) => {
    let a, b, dm;
    const run = Date.now().toString(36);
    const typed = [];
    const text = (label) => {
      const t = `${label} ${run}`;
      typed.push(t);
      return t;
    };

    await step("two friends open their direct conversation", async () => {
      a = await newMember(open, "ma");
      b = await newMember(open, "mb");
      dm = await directConversation(a, b);
      await openConversation(a, dm);
      await openConversation(b, dm);
      // A new device is offered a backup over the composer's corner; declined as a user would.
      for (const member of [a, b]) {
        const later = member.page.getByRole("button", { name: "Don't ask again" });
        if (
          await later.waitFor({ timeout: 5_000 }).then(
            () => true,
            () => false,
          )
        )
          await later.click();
      }
    });

    const hello = text("hello from a");
    await step("a message typed by one appears decrypted for the other", async () => {
      await say(a, hello);
      await bubble(b.page, hello).waitFor({ timeout: 10_000 });
      await bubble(a.page, hello).waitFor();
      assert((await bubble(a.page, hello).count()) === 1, "the sender shows the message twice");
    });

    await step("an entered text's request leaves before its pending bubble is drawn", async () => {
      const sent = text("request first");
      const order = await a.page.evaluate(async (want) => {
        const seen = [];
        const fetch0 = window.fetch;
        window.fetch = function (input, init) {
          const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
          if ((init?.method ?? "GET") === "POST" && /\/rest\/v1\/messages\b/.test(url)) seen.push("request");
          return fetch0.call(this, input, init);
        };
        const drawn = new MutationObserver((records) => {
          if (
            records.some(
              (r) =>
                r.target.nodeName !== "TEXTAREA" &&
                [...r.addedNodes].some((n) => n.textContent?.includes(want)),
            )
          )
            seen.push("drawn");
        });
        drawn.observe(document.body, { childList: true, subtree: true, characterData: true });
        try {
          const box = document.querySelector('textarea[aria-label="Write a message…"]');
          const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
          set.call(box, want);
          box.dispatchEvent(new Event("input", { bubbles: true }));
          await new Promise((resolve) => requestAnimationFrame(resolve));
          box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
          const until = Date.now() + 10_000;
          while (!(seen.includes("request") && seen.includes("drawn")) && Date.now() < until)
            await new Promise((resolve) => setTimeout(resolve, 5));
          return seen;
        } finally {
          drawn.disconnect();
          window.fetch = fetch0;
        }
      }, sent);
      assert(order[0] === "request" && order.includes("drawn"), `in this order: ${JSON.stringify(order)}`);
      await bubble(b.page, sent).waitFor({ timeout: 10_000 });
      assert((await bubble(a.page, sent).count()) === 1, "the sender shows the message twice");
    });

    await step(
      "typing shows only for members: a stranger cannot join the typing channel and its signals show nothing",
      async () => {
        const stranger = await newMember(open, "ms");
        const line = a.page.locator("[data-typing]");
        const joinResult = await stranger.page.evaluate(async (name) => {
          const supabase = window.__quorvinTest.supabase;
          const statusOf = (options) =>
            new Promise((resolve) => {
              const ch = supabase.channel(name, options);
              ch.subscribe((status, err) => {
                if (status === "SUBSCRIBED" || status === "CHANNEL_ERROR") {
                  void supabase.removeChannel(ch);
                  resolve(status === "SUBSCRIBED" ? "joined" : (err?.message ?? "refused"));
                }
              });
            });
          const refused = await statusOf({ config: { private: true } });
          // What a stranger can still send: on the private channel over REST, and on the public
          // channel of the same name.
          const forged = { type: "broadcast", event: "typing", payload: { userId: "b-pretended" } };
          const rest = supabase.channel(name, { config: { private: true } });
          await rest.send(forged);
          await supabase.removeChannel(rest);
          const open = supabase.channel(name);
          await new Promise((resolve) => open.subscribe((status) => status === "SUBSCRIBED" && resolve()));
          await open.send(forged);
          await supabase.removeChannel(open);
          return refused;
        }, `typing:${dm}`);
        assert(/permissions to read/.test(joinResult), `a stranger joined the typing channel: ${joinResult}`);
        // A member's page that names someone outside the conversation shows nothing either: sent
        // on the member's own joined channel of the page.
        const sent = await b.page.evaluate(
          async ([topic, who]) => {
            const ch = window.__quorvinTest.supabase.getChannels().find((c) => c.topic === topic);
            return ch
              ? ch.send({ type: "broadcast", event: "typing", payload: { userId: who } })
              : "no channel";
          },
          [`realtime:typing:${dm}`, stranger.userId],
        );
        assert(sent === "ok", `the member's page could not send: ${sent}`);
        await new Promise((r) => setTimeout(r, 1500));
        assert((await line.count()) === 0, "a typing line showed for a signal from outside the conversation");
        await composer(b.page).pressSequentially("typing", { delay: 20 });
        await line.waitFor({ timeout: 10_000 });
        await composer(b.page).fill("");
        await stranger.page.close();
      },
    );

    const answer = text("answer from b");
    await step("a reply quotes the message and jumps to it", async () => {
      await menu(b.page, hello, "Reply");
      await b.page.getByText(/^Replying to /).waitFor();
      await say(b, answer);
      const reply = bubble(a.page, answer);
      await reply.waitFor({ timeout: 10_000 });
      await reply.locator("[data-quote-of]", { hasText: hello }).click();
      const target = await idOf(a.page, hello);
      await eventually("the quoted message highlighted", () =>
        a.page
          .locator(`[data-message-id="${target}"]`)
          .evaluate((e) => e.className.includes("ring-amber-400")),
      );
    });

    const edited = text("hello, edited");
    await step("an edit within 24 hours shows on both sides", async () => {
      await menu(a.page, hello, "Edit");
      const box = a.page.getByRole("textbox", { name: "Edit" });
      await box.fill(edited);
      await box.press("Enter");
      await bubble(b.page, edited).filter({ hasText: "edited" }).waitFor({ timeout: 10_000 });
      assert((await bubble(b.page, hello).count()) === 0, "the old text is still shown");
    });

    const old = text("an old message");
    await step("an edit of a message older than 24 hours is refused with its localised text", async () => {
      await say(a, old);
      await bubble(a.page, old).waitFor({ timeout: 10_000 });
      const id = await idOf(a.page, old);
      await menu(a.page, old, "Edit");
      // The message ages while the edit box is open; the backend decides.
      psql(`update public.messages set created_at = now() - interval '25 hours' where id = '${id}'`);
      const box = a.page.getByRole("textbox", { name: "Edit" });
      await box.fill(`${old} changed`);
      await box.press("Enter");
      await a.page.getByRole("alert").filter({ hasText: "The 24-hour edit window has passed." }).waitFor();
      await box.press("Escape");
      await a.page.reload();
      await bubble(a.page, old).click({ button: "right", timeout: 20_000 });
      assert(
        (await a.page.getByRole("menuitem", { name: "Edit" }).count()) === 0,
        "an old message offers Edit",
      );
      await a.page.keyboard.press("Escape");
    });

    await step("a deleted message shows as deleted on both sides", async () => {
      const id = await idOf(b.page, answer);
      await menu(b.page, answer, "Delete");
      for (const page of [a.page, b.page]) {
        await eventually("the deleted row", async () => (await bubble(page, answer).count()) === 0, 10_000);
        assert((await page.locator(`[data-message-id="${id}"]`).count()) === 0, "the bubble stays");
      }
      await a.page.getByText("(deleted)").first().waitFor();
      assert(
        psql(`select deleted_at is not null from public.messages where id = '${id}'`) === "t",
        "not deleted",
      );
    });

    const poof = text("gone soon");
    await step("a self-destructing message disappears on both sides after its time", async () => {
      await say(a, `/tempmsg 5 ${poof}`);
      await bubble(b.page, poof).locator("[data-countdown]").waitFor({ timeout: 10_000 });
      const id = await idOf(b.page, poof);
      for (const page of [a.page, b.page]) {
        await eventually(
          "the message to disappear",
          async () => (await bubble(page, poof).count()) === 0,
          15_000,
        );
      }
      await eventually(
        "the sender's client to delete it on the backend",
        () => psql(`select deleted_at is not null from public.messages where id = '${id}'`) === "t",
        10_000,
      );
    });

    await step("a reload keeps the history", async () => {
      await b.page.reload();
      await bubble(b.page, edited).waitFor({ timeout: 20_000 });
      await bubble(b.page, old).waitFor();
      assert(
        (await b.page.getByText("(deleted)").count()) >= 2,
        "the deleted messages are not shown as deleted",
      );
    });

    const unheard = text("sent before the join");
    await step(
      "a message sent after the recipient loaded and before its channel joined shows for them",
      async () => {
        const topic = await holdTopic(b.page, `realtime:conv:${dm}`);
        await openConversation(b, dm);
        await bubble(b.page, edited).waitFor({ timeout: 20_000 });
        await eventually("the recipient's join to be held", () => topic.joinsHeld() > 0, 20_000);
        await say(a, unheard);
        await bubble(a.page, unheard).waitFor({ timeout: 10_000 });
        const id = await idOf(a.page, unheard);
        assert(psql(`select count(*) from public.messages where id = '${id}'`) === "1", "not sent");
        await feedCaughtUp(a.page);
        topic.release();
        await bubble(b.page, unheard).waitFor({ timeout: 20_000 });
        assert((await bubble(b.page, unheard).count()) === 1, "the recipient shows it twice");
      },
    );

    let group, groupTopic;
    // Typed one after the other while the backend is down, each noted with the time it was typed.
    const offline = [1, 2, 3, 4].map((n) => text(`offline msg ${n}`));
    const typedAt = [];
    await step("with the backend stopped, every text typed waits in the outbox, in order", async () => {
      group = await a.page.evaluate((id) => window.__quorvinTest.createGroup("outbox", [id]), b.userId);
      await openConversation(a, group);
      // The recipient's channel joins only once the messages are in: the join that the backend's
      // return completes is then the only way they reach its list.
      groupTopic = await holdTopic(b.page, `realtime:conv:${group}`);
      await openConversation(b, group);
      await eventually("the recipient's join to be held", () => groupTopic.joinsHeld() > 0, 20_000);
      await stopLocalbase();
      await composer(a.page).focus();
      for (const t of offline) {
        typedAt.push(Date.now());
        await a.page.keyboard.type(t);
        await a.page.keyboard.press("Enter");
        await sleep(1_000);
      }
      assert((await composer(a.page).inputValue()) === "", "the box kept text after Enter");
      // An empty conversation shows its pending messages, not the empty mark.
      await eventually(
        "four pending bubbles",
        async () => (await a.page.locator("[data-pending-id]").count()) === 4,
      );
      const pending = await a.page.locator("[data-pending-id] p").allTextContents();
      assert(JSON.stringify(pending) === JSON.stringify(offline), `pending in the order ${pending}`);
      await a.page
        .getByRole("status")
        .filter({ hasText: "No connection to the server" })
        .waitFor({ timeout: 20_000 });
      // Long enough away that every text goes out well after it was written.
      await sleep(Math.max(0, typedAt.at(-1) + 8_000 - Date.now()));
    });
    await step(
      "once the backend is back they go out, once each, in order, with the time written",
      async () => {
        startLocalbase();
        await a.page
          .getByRole("status")
          .filter({ hasText: "Connected to the server again" })
          .waitFor({ timeout: 30_000 });
        await eventually(
          "the outbox to send them",
          () => psql(`select count(*) from public.messages where conversation_id = '${group}'`) === "4",
          45_000,
        );
        await feedCaughtUp(a.page);
        groupTopic.release();
        for (const t of offline) await bubble(b.page, t).waitFor({ timeout: 45_000 });
        await eventually(
          "the pending bubbles to go",
          async () => (await a.page.locator("[data-pending-id]").count()) === 0,
          30_000,
        );
        await shownInOrder(a.page, offline, "the sender");
        await shownInOrder(b.page, offline, "the recipient");
        const sentAt = psql(
          `select string_agg(extract(epoch from created_at)::text, ',' order by created_at) from public.messages where conversation_id = '${group}'`,
        )
          .split(",")
          .map((t) => Number(t) * 1000);
        assert(sentAt.length === 4, "sent twice");
        for (const [i, t] of offline.entries()) {
          const shown = Date.parse(await bubble(b.page, t).locator("time").getAttribute("datetime"));
          assert(
            Math.abs(shown - typedAt[i]) < 3_000 && sentAt[i] - shown > 5_000,
            `"${t}" shows ${new Date(shown).toISOString()}, typed ${new Date(typedAt[i]).toISOString()}, sent ${new Date(sentAt[i]).toISOString()}`,
          );
        }
      },
    );

    await step("the database holds only ciphertext", async () => {
      const dump = databaseText();
      for (const t of typed) {
        assert(!dump.includes(t), `"${t}" is in the database in the clear`);
        const hex = Buffer.from(t).toString("hex");
        assert(!dump.includes(hex), `"${t}" is in the database as hex`);
      }
      assert(
        psql(`select count(*) from public.messages where conversation_id = '${dm}'`) === "6",
        "messages missing",
      );
    });

    await step("a message that arrives while a full load is out stays after the load's answer", async () => {
      // The recipient's full loads of the group get, later, what the table held when they asked.
      const held = [];
      const isListLoad = (url) =>
        url.pathname.endsWith("/rest/v1/messages") &&
        url.searchParams.get("conversation_id") === `eq.${group}` &&
        url.searchParams.get("limit") === "100";
      const hold = async (route) => void held.push({ route, response: await route.fetch() });
      await b.page.route(isListLoad, hold);
      try {
        // More than three inserts at once make the page load in full instead of fetching each.
        const burst = psql(
          `insert into public.messages (conversation_id, sender_id, sender_device_id, ciphertext, nonce, key_version)
           select '${group}', '${a.userId}', '${a.deviceId}', '\\x${"ab".repeat(32)}', '\\x${"cd".repeat(24)}', 1
           from generate_series(1, 4) returning id`,
        )
          .split("\n")
          .filter((line) => /^[0-9a-f-]{36}$/.test(line));
        assert(burst.length === 4, "the burst was not inserted");
        await eventually("the recipient's full load to be asked", () => held.length === 1, 20_000);
        const during = text("arrived during a load");
        await say(a, during);
        await bubble(b.page, during).waitFor({ timeout: 10_000 });
        const { route, response } = held.shift();
        await route.fulfill({ response });
        for (const id of burst)
          await b.page.locator(`[data-message-id="${id}"]`).waitFor({ timeout: 10_000 });
        assert((await bubble(b.page, during).count()) === 1, "the load's answer took the message away");
      } finally {
        await b.page.unroute(isListLoad, hold);
        for (const { route, response } of held.splice(0)) await route.fulfill({ response });
      }
    });

    await step(
      "with sends slowed down, every text typed goes out once, in order, and typing on is kept",
      async () => {
        await openConversation(a, dm);
        await openConversation(b, dm);
        const texts = [text("slow one"), text("slow two"), text("fast three")];
        const slow = async (route) => {
          if (route.request().method() === "POST") await sleep(1_500);
          await route.continue();
        };
        await a.page.route(isSend, slow);
        try {
          const box = composer(a.page);
          await box.focus();
          await a.page.keyboard.type(texts[0]);
          await a.page.keyboard.press("Enter");
          await a.page.keyboard.type(texts[1]);
          await a.page.keyboard.press("Enter");
          // Typed straight after Enter, while both are still on their way.
          await a.page.keyboard.type(texts[2]);
          await bubble(b.page, texts[0]).waitFor({ timeout: 15_000 });
          assert((await box.inputValue()) === texts[2], `the box holds "${await box.inputValue()}"`);
          await a.page.keyboard.press("Enter");
          await bubble(b.page, texts[2]).waitFor({ timeout: 15_000 });
          await shownInOrder(b.page, texts, "the recipient");
          assert((await box.inputValue()) === "", "the box kept a sent text");
        } finally {
          await a.page.unroute(isSend, slow);
        }
      },
    );

    await step("25 texts sent in a row as fast as one types all arrive, in order", async () => {
      const burst = Array.from({ length: 25 }, (_, i) => text(`burst ${String(i).padStart(2, "0")}`));
      const stored = () =>
        Number(psql(`select count(*) from public.messages where conversation_id = '${dm}'`));
      const before = stored();
      await composer(a.page).focus();
      for (const t of burst) {
        await a.page.keyboard.type(t);
        await a.page.keyboard.press("Enter");
      }
      await eventually(
        "all 25 for the recipient",
        async () => (await positions(b.page, burst)).every((p) => p >= 0),
        45_000,
      );
      await shownInOrder(b.page, burst, "the recipient");
      assert(stored() === before + 25, `${stored() - before} of 25 stored`);
    });

    await step("a text too long to send stays in the box with the reason and sends nothing", async () => {
      const long = "x".repeat(10_001);
      await composer(a.page).fill(long);
      await a.page
        .getByRole("alert")
        .filter({ hasText: "10001 of at most 10000 characters" })
        .waitFor({ timeout: 5_000 });
      await composer(a.page).press("Enter");
      await sleep(1_000);
      assert((await composer(a.page).inputValue()) === long, "the long text left the box");
      assert((await a.page.locator("[data-pending-id]").count()) === 0, "the long text was queued");
      await composer(a.page).fill("");
    });

    await step(
      "a stored text the backend refuses shows the reason at once and can be discarded",
      async () => {
        // An outbox from before the composer's limit: a text beyond the backend's size for a message.
        await a.page.evaluate(
          ({ conversationId, text: big }) => {
            const key = "chat.outbox.v1";
            const at = new Date().toISOString();
            const stored = JSON.parse(localStorage.getItem(key) ?? "{}");
            stored[conversationId] = [
              ...(stored[conversationId] ?? []),
              {
                id: "local-too-big",
                conversationId,
                text: big,
                replyToId: null,
                createdAt: at,
                attempts: 0,
                nextAttemptAt: at,
                lastError: null,
              },
            ];
            localStorage.setItem(key, JSON.stringify(stored));
          },
          { conversationId: dm, text: "y".repeat(1_100_000) },
        );
        await openConversation(a, dm);
        const item = a.page.locator('[data-pending-id="local-too-big"]');
        await a.page
          .locator('[data-pending-id="local-too-big"][data-pending-state="refused"]')
          // A megabyte encrypted and sent before the refusal: long on a busy machine.
          .waitFor({ timeout: 60_000 });
        await item.getByText("The server refused the message: it is too large.").waitFor();
        await item.getByRole("button", { name: "Discard" }).click();
        await item.waitFor({ state: "detached" });
        const left = await a.page.evaluate(() => localStorage.getItem("chat.outbox.v1") ?? "");
        assert(!left.includes("local-too-big"), "the discarded text is still stored");
      },
    );

    await step('"Jump to unread" goes once the unread messages are in view', async () => {
      await b.page.goto(`${env.baseUrl}/friends`);
      const unread = [text("unread 1"), text("unread 2"), text("unread 3")];
      for (const t of unread) await say(a, t);
      await totalBadge(b.page).filter({ hasText: "3" }).waitFor({ timeout: 20_000 });
      await openConversation(b, dm);
      await b.page.getByRole("separator", { name: "New messages" }).waitFor({ timeout: 10_000 });
      await eventually(
        '"Jump to unread" to go',
        async () => (await b.page.getByRole("button", { name: "Jump to unread" }).count()) === 0,
        5_000,
      );
    });

    await step("a muted group's messages stay out of the total badge", async () => {
      await b.page.evaluate(async (conversationId) => {
        const t = window.__quorvinTest;
        const { userId } = await t.identity();
        const until = new Date(Date.now() + 3_600_000).toISOString();
        const { error } = await t.supabase
          .from("conversation_members")
          .update({ muted_until: until })
          .eq("conversation_id", conversationId)
          .eq("user_id", userId);
        if (error) throw new Error(error.message);
      }, group);
      await b.page.goto(`${env.baseUrl}/chats`);
      await openConversation(a, group);
      await say(a, text("into the muted group"));
      // The muted row counts it (grey); the rail's total does not.
      await b.page.getByLabel("Unread: 1").waitFor({ timeout: 20_000 });
      assert((await totalBadge(b.page).count()) === 0, "the muted message raised the total");
      await openConversation(a, dm);
      await say(a, text("into the direct conversation"));
      await totalBadge(b.page).filter({ hasText: "1" }).waitFor({ timeout: 20_000 });
    });

    let history;
    const token = (i) => `h${String(i).padStart(3, "0")}q${run}`;
    await step("in a conversation of 500 messages the search finds the oldest and opens it", async () => {
      history = await a.page.evaluate((id) => window.__quorvinTest.createGroup("history", [id]), b.userId);
      // In batches inside the backend's burst of messages per user, its bucket filled between them
      // as time would fill it.
      for (let from = 0; from < 500; from += 100) {
        psql(
          `update public.rate_buckets set tokens = 120 where user_id = '${a.userId}' and kind = 'message'`,
        );
        await a.page.evaluate(({ id, texts }) => window.__quorvinTest.sendTexts(id, texts), {
          id: history,
          texts: Array.from({ length: 100 }, (_, i) => `history ${token(from + i)}`),
        });
      }
      await openConversation(b, history);
      await bubble(b.page, token(499)).waitFor({ timeout: 20_000 });
      assert((await bubble(b.page, token(0)).count()) === 0, "the oldest is shown at once");
      await b.page.getByRole("button", { name: "Search" }).click();
      await b.page.getByRole("searchbox", { name: "Search in conversation…" }).fill(token(0));
      await b.page.locator('[role="search"] [aria-live="polite"]').filter({ hasText: "1 / 1" }).waitFor({
        timeout: 30_000,
      });
      // Opened: scrolled into the list's view (its highlight lasts a moment only).
      await eventually("the oldest in view", () =>
        bubble(b.page, token(0)).evaluate((e) => {
          const list = e.closest('[role="log"]').getBoundingClientRect();
          const row = e.getBoundingClientRect();
          return row.top >= list.top && row.bottom <= list.bottom;
        }),
      );
    });

    await step("scrolling up in it loads older messages until the first one", async () => {
      await openConversation(b, history);
      await bubble(b.page, token(499)).waitFor({ timeout: 20_000 });
      const list = b.page.getByRole("log", { name: "Messages" });
      await list.hover();
      // On to the top, where the last (empty) page tells that nothing older is left.
      const loadingOlder = b.page.getByText("Loading older messages…");
      const atFirst = async () =>
        (await bubble(b.page, token(0)).count()) > 0 && (await loadingOlder.count()) === 0;
      for (let i = 0; i < 60 && !(await atFirst()); i++) {
        await b.page.mouse.wheel(0, -20_000);
        await sleep(250);
      }
      await bubble(b.page, token(0)).waitFor({ timeout: 5_000 });
      await eventually("nothing older to load", async () => (await loadingOlder.count()) === 0);
      await shownInOrder(b.page, [token(0), token(1), token(250), token(499)], "the whole history");
    });

    await step("a new picture or reaction keeps both readers at the bottom", async () => {
      await openConversation(a, history);
      await openConversation(b, history);
      const [chooser] = await Promise.all([
        a.page.waitForEvent("filechooser", { timeout: 10_000 }),
        a.page.getByRole("button", { name: "Attach file" }).click(),
      ]);
      await chooser.setFiles([await picture(a.page, 640, 480)]);
      await a.page.locator("[data-attachment-chips] li").waitFor();
      await composer(a.page).press("Enter");
      const shownImage = (page) =>
        page
          .locator('[data-attachment-type="image/png"] img')
          .last()
          .evaluate((img) => img.complete && img.naturalWidth > 0);
      const atBottom = async (who, page) => {
        await eventually(`${who}'s picture`, () => shownImage(page), 20_000);
        await eventually(`${who} at the bottom`, async () => (await fromBottom(page)) <= 2, 5_000);
        assert(
          (await page.getByRole("button", { name: "Jump to latest" }).count()) === 0,
          `${who} is offered "Jump to latest"`,
        );
      };
      await atBottom("the sender", a.page);
      await atBottom("the recipient", b.page);
      await b.page.locator("[data-message-id]").last().hover();
      await b.page.getByRole("button", { name: "React" }).first().click();
      await b.page.getByRole("button", { name: "👍", exact: true }).click();
      await a.page.getByRole("button", { name: /👍\s*1/ }).waitFor({ timeout: 10_000 });
      await atBottom("the sender after the reaction", a.page);
      await atBottom("the recipient after the reaction", b.page);
    });

    await step(
      "a page left open across an update reloads once for a missing part, then says so",
      async () => {
        const solo = await a.page.evaluate(() => window.__quorvinTest.createGroup("solo", []));
        await openConversation(a, solo);
        const roomChunk = (url) => /\/assets\/room-[^/]*\.js$/.test(url.pathname);
        const gone = (route) => route.fulfill({ status: 404, body: "" });
        await a.page.route(roomChunk, gone);
        try {
          const mark = () => a.page.evaluate(() => (window.__beforeReload = true));
          const reloaded = () => a.page.evaluate(() => window.__beforeReload !== true).catch(() => false);
          await mark();
          await a.page.locator('[data-call-button="audio"]').click();
          await eventually("the page to reload", reloaded, 15_000);
          await composer(a.page).waitFor({ timeout: 20_000 });
          // Still missing right after that reload: no second reload, the page says why.
          await mark();
          await a.page.locator('[data-call-button="audio"]').click();
          await a.page
            .getByRole("alert")
            .filter({ hasText: "Quorvin was updated while this page was open" })
            .waitFor({ timeout: 10_000 });
          assert(!(await reloaded()), "the page reloaded a second time");
        } finally {
          await a.page.unroute(roomChunk, gone);
        }
        await a.page.getByRole("button", { name: "Reload" }).click();
        await composer(a.page).waitFor({ timeout: 20_000 });
        const loaded = a.page.waitForResponse((r) => roomChunk(new URL(r.url())) && r.ok(), {
          timeout: 15_000,
        });
        await a.page.locator('[data-call-button="audio"]').click();
        await loaded;
      },
    );
  });
