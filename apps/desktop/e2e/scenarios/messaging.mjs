// Text messaging between two real clients over the local backend: sending, replies, edits within
// and after the 24 hours, deletion, self-destructing messages, history after a reload, the outbox
// while the backend is down, and only ciphertext in the database.
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, env, eventually, directConversation, newMember, scenario } from "../harness.mjs";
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

// The suite's backend: localbase alone stops and starts again; PostgreSQL stays.
const backendDir = process.env.E2E_BACKEND_DIR;
// Waits for the process to be gone, not only its listener: a server still draining keeps the
// pages' pooled connections open, and their requests would hang instead of failing.
async function stopLocalbase() {
  const pid = Number(readFileSync(join(backendDir, "localbase.pid"), "utf8"));
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  process.kill(pid, "SIGTERM");
  for (let i = 0; i < 50 && alive(); i++) await new Promise((r) => setTimeout(r, 100));
  if (alive()) process.kill(pid, "SIGKILL");
  await eventually("localbase to stop", () => !alive(), 10_000);
}
function startLocalbase() {
  const root = process.env.QUORVIN_ROOT;
  const started = spawnSync(
    "bash",
    ["-c", '. "$0/tools/lib/backend.sh" && backend_start "$1" >/dev/null', root, backendDir],
    {
      stdio: ["ignore", "ignore", "inherit"],
      timeout: 120_000,
    },
  );
  assert(started.status === 0, "localbase did not start again");
}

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
    });

    const hello = text("hello from a");
    await step("a message typed by one appears decrypted for the other", async () => {
      await say(a, hello);
      await bubble(b.page, hello).waitFor({ timeout: 10_000 });
      await bubble(a.page, hello).waitFor();
      assert((await bubble(a.page, hello).count()) === 1, "the sender shows the message twice");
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
    const offline = text("sent while the backend was down");
    await step("with the backend stopped, the first message of a new group waits in the outbox", async () => {
      group = await a.page.evaluate((id) => window.__quorvinTest.createGroup("outbox", [id]), b.userId);
      await openConversation(a, group);
      // The recipient's channel joins only once the message is in: the join that the backend's
      // return completes is then the only way the message reaches its list.
      groupTopic = await holdTopic(b.page, `realtime:conv:${group}`);
      await openConversation(b, group);
      await eventually("the recipient's join to be held", () => groupTopic.joinsHeld() > 0, 20_000);
      await stopLocalbase();
      await say(a, offline);
      // An empty conversation shows its pending message, not the empty mark.
      await a.page.getByText(offline).waitFor();
      await a.page.locator("[data-pending-id]").waitFor();
    });
    await step("once the backend is back it goes out, once", async () => {
      startLocalbase();
      await eventually(
        "the outbox to send it",
        () => psql(`select count(*) from public.messages where conversation_id = '${group}'`) === "1",
        45_000,
      );
      await feedCaughtUp(a.page);
      groupTopic.release();
      await bubble(b.page, offline).waitFor({ timeout: 45_000 });
      await eventually(
        "the pending bubble to go",
        async () => (await a.page.locator("[data-pending-id]").count()) === 0,
        30_000,
      );
      await bubble(a.page, offline).waitFor();
      assert((await bubble(a.page, offline).count()) === 1, "the sender shows it twice");
      assert((await bubble(b.page, offline).count()) === 1, "the recipient shows it twice");
      assert(
        psql(`select count(*) from public.messages where conversation_id = '${group}'`) === "1",
        "sent twice",
      );
    });

    await step("the database holds only ciphertext", async () => {
      const dump = databaseText();
      for (const t of typed) {
        assert(!dump.includes(t), `"${t}" is in the database in the clear`);
        const hex = Buffer.from(t).toString("hex");
        assert(!dump.includes(hex), `"${t}" is in the database as hex`);
      }
      assert(
        psql(`select count(*) from public.messages where conversation_id = '${dm}'`) === "5",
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
  });
