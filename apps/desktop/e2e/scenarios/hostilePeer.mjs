// What a hostile member sends, through its own real client (the page's supabase-js and its
// sealing of messages), and what the other member's real page makes of it: no more than a sender
// may put in a message, no picture cached under another sender's name, no request to a path the
// peer chose, no saved file under the peer's extension, names and text that cannot lie about
// their order, and no word that pushes the list sideways.
import { createHash } from "node:crypto";
import { assert, eventually, directConversation, newMember, scenario } from "../harness.mjs";
import { bubble, composer, openConversation, say } from "../conversationPage.mjs";

const befriend = async (a, b) => {
  await a.page.evaluate((id) => window.__quorvinTest.befriend(id), b.userId);
  await b.page.evaluate((id) => window.__quorvinTest.befriend(id), a.userId);
};

/** Sends a plaintext exactly as given, sealed by the member's own client. */
const sendRaw = (member, convId, plaintext) =>
  member.page.evaluate(([id, text]) => window.__quorvinTest.sendTexts(id, [text]), [convId, plaintext]);

/** A small PNG of one colour, made by the page, as base64. */
const colourPng = (page, colour) =>
  page.evaluate(async (fill) => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 12;
    const g = canvas.getContext("2d");
    g.fillStyle = fill;
    g.fillRect(0, 0, 12, 12);
    const blob = await new Promise((r) => canvas.toBlob(r, "image/png"));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return btoa(String.fromCharCode(...bytes));
  }, colour);

const sha256 = (base64) => createHash("sha256").update(Buffer.from(base64, "base64")).digest("hex");

/** The SHA-256 of what an image's blob URL holds. */
const shownDigest = (img) =>
  img.evaluate(async (element) => {
    const bytes = await (await fetch(element.src)).arrayBuffer();
    const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    return Array.from(hash, (b) => b.toString(16).padStart(2, "0")).join("");
  });

/** A file's handle as a sender writes it, with a valid-looking key, for payloads made by hand. */
const fakeHandle = (convId, i, over = {}) => {
  const id = `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
  return {
    id,
    storagePath: `${convId}/${id}.bin`,
    mimeType: "application/zip",
    sizeBytes: 10,
    keyB64: "A".repeat(43) + "=",
    nonceB64: "A".repeat(32),
    ...over,
  };
};

export default () =>
  scenario("what a hostile member sends", async (step, open) => {
    let a, b, m, dm, group;
    const run = Date.now().toString(36);

    await step(
      "an honest sender, a reader and a hostile member; a group and a direct conversation",
      async () => {
        a = await newMember(open, "ha");
        b = await newMember(open, "hb");
        m = await newMember(open, "hm");
        dm = await directConversation(m, b);
        await befriend(a, b);
        await befriend(a, m);
        group = await a.page.evaluate(
          ([name, ids]) => window.__quorvinTest.createGroup(name, ids),
          [`hostile ${run}`, [b.userId, m.userId]],
        );
        await openConversation(b, dm);
      },
    );

    const after = `still talking ${run}`;
    await step(
      "payloads beyond what a sender writes are not shown, and the conversation stays usable",
      async () => {
        const many = (n) => Array.from({ length: n }, (_, i) => fakeHandle(dm, i + 1));
        const nested = `{"v":1,"text":"deep","attachments":${"[".repeat(400_000)}${"]".repeat(400_000)}}`;
        const poll = (n) =>
          JSON.stringify({
            v: 1,
            type: "poll",
            question: `choose ${run}`,
            options: Array.from({ length: n }, (_, i) => ({
              id: `o${i}`,
              emoji: `${i}`,
              text: `answer ${i}`,
            })),
          });
        // Too large for any sender: two thousand files, 800 KB of nesting, twenty thousand options.
        await sendRaw(m, dm, JSON.stringify({ v: 1, text: `files ${run}`, attachments: many(2000) }));
        await sendRaw(m, dm, nested);
        await sendRaw(m, dm, poll(20_000));
        // Within the size a sender may write, but more than it would put in.
        await sendRaw(m, dm, JSON.stringify({ v: 1, text: `hundred files ${run}`, attachments: many(100) }));
        await sendRaw(m, dm, poll(1000));
        await sendRaw(m, dm, after);
        await bubble(b.page, after).waitFor({ timeout: 20_000 });
        await eventually("three messages shown as too large", async () => {
          return (await b.page.locator("[data-oversized]").count()) === 3;
        });
        const files = bubble(b.page, `hundred files ${run}`).locator("[data-attachment-id]");
        assert((await files.count()) === 4, `${await files.count()} of a hundred files are shown`);
        const options = b.page
          .locator("[data-poll]")
          .filter({ hasText: `choose ${run}` })
          .getByRole("button");
        assert((await options.count()) === 10, `${await options.count()} poll options are shown`);
        // The page still answers: the reader writes and sends.
        await say(b, `reply ${run}`);
        await bubble(b.page, `reply ${run}`).waitFor({ timeout: 20_000 });
      },
    );

    await step("reactions beyond what one user may leave on a message are refused", async () => {
      const id = await bubble(b.page, after).getAttribute("data-message-id");
      const outcome = await m.page.evaluate(
        async ([messageId, userId]) => {
          const client = window.__quorvinTest.supabase;
          const tries = Array.from({ length: 100 }, (_, i) =>
            client
              .from("message_reactions")
              .insert({ message_id: messageId, user_id: userId, emoji: `r${i}` }),
          );
          const replies = await Promise.all(tries);
          return {
            accepted: replies.filter((r) => !r.error).length,
            codes: [
              ...new Set(replies.map((r) => r.error?.message?.match(/ERR_[A-Z_]+/)?.[0]).filter(Boolean)),
            ],
          };
        },
        [id, m.userId],
      );
      assert(outcome.accepted === 20, `${outcome.accepted} distinct reactions were stored`);
      assert(outcome.codes.includes("ERR_REACTION_LIMIT"), `refused with ${outcome.codes}`);
      await b.page.reload();
      await bubble(b.page, after).waitFor({ timeout: 20_000 });
      const chips = bubble(b.page, after).locator("xpath=..").locator("button[aria-pressed]");
      await eventually("the reactions shown", async () => (await chips.count()) === 20);
    });

    const picture = `the real picture ${run}`;
    await step("a member's file under another sender's id shows only where it was sent", async () => {
      const real = await colourPng(a.page, "#1565c0");
      const fake = await colourPng(m.page, "#c62828");
      await a.page.evaluate(
        ([conv, text, base64]) =>
          window.__quorvinTest.messages.send(conv, text, [{ base64, mimeType: "image/png" }]),
        [group, picture, real],
      );
      // The hostile member reads the real picture's id in the group, then seals a picture of its
      // own at that id in the direct conversation's folder, where it may store files.
      const stolenId = await eventually("the group's picture readable", () =>
        m.page.evaluate(
          async ([conv, text]) => {
            const list = await window.__quorvinTest.messages.read(conv);
            const found = list.find((x) => x.plaintext?.includes(text));
            return found ? JSON.parse(found.plaintext).attachments[0].id : null;
          },
          [group, picture],
        ),
      );
      const sealed = await m.page.evaluate(
        async ([path, base64]) => {
          const t = window.__quorvinTest;
          const s = await t.sodium();
          const key = s.randombytes_buf(32);
          const nonce = s.randombytes_buf(24);
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const { error } = await t.supabase.storage
            .from("chat-attachments")
            .upload(path, new Blob([s.crypto_secretbox_easy(bytes, nonce, key)]), {
              contentType: "application/octet-stream",
            });
          if (error) throw new Error(error.message);
          const b64 = (u) => btoa(String.fromCharCode(...u));
          return { keyB64: b64(key), nonceB64: b64(nonce), sizeBytes: bytes.length };
        },
        [`${dm}/${stolenId}.bin`, fake],
      );
      const lure = `look at this ${run}`;
      await sendRaw(
        m,
        dm,
        JSON.stringify({
          v: 1,
          text: lure,
          attachments: [
            {
              id: stolenId,
              storagePath: `${dm}/${stolenId}.bin`,
              mimeType: "image/png",
              ...sealed,
            },
          ],
        }),
      );
      // The reader sees the lure first, so its picture is in the page's cache before the group's.
      const lureImage = bubble(b.page, lure).locator("img");
      await lureImage.waitFor({ timeout: 20_000 });
      await eventually(
        "the lure's picture shown",
        async () => (await shownDigest(lureImage)) === sha256(fake),
      );
      await eventually("the lure's picture cached", () =>
        b.page.evaluate(async () => {
          const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle("attachments");
          for await (const _ of dir.keys()) return true;
          return false;
        }),
      );
      await openConversation(b, group);
      const realImage = bubble(b.page, picture).locator("img");
      await realImage.waitFor({ timeout: 20_000 });
      await eventually(
        "the group shows the sender's own picture",
        async () => (await shownDigest(realImage)) === sha256(real),
      );
      await openConversation(b, dm);
    });

    await step("a path out of the conversation's folder is never requested", async () => {
      const marker = `marker${run}`;
      const asked = [];
      const watch = (request) => request.url().includes(marker) && asked.push(request.url());
      b.page.on("request", watch);
      const text = `path ${run}`;
      const paths = [
        `../../../rest/v1/admin_audit_log?select=*&${marker}`,
        `${dm}/../../../rest/v1/profiles?select=*&${marker}`,
        `${group}/${fakeHandle(dm, 1).id}.bin?${marker}`,
      ];
      await sendRaw(
        m,
        dm,
        JSON.stringify({
          v: 1,
          text,
          attachments: paths.map((storagePath, i) =>
            fakeHandle(dm, i + 1, { storagePath, mimeType: "image/png" }),
          ),
        }),
      );
      await bubble(b.page, text).waitFor({ timeout: 20_000 });
      // A view that would fetch does so when it is first shown; give it that moment.
      await say(b, `after paths ${run}`);
      await bubble(b.page, `after paths ${run}`).waitFor({ timeout: 20_000 });
      b.page.off("request", watch);
      assert(asked.length === 0, `the reader's page requested ${asked.join(", ")}`);
      assert(
        (await bubble(b.page, text).locator("[data-attachment-id]").count()) === 0,
        "a refused file is shown",
      );
    });

    await step(
      "files are saved only under harmless extensions, and a vector picture is no image",
      async () => {
        const text = `pages ${run}`;
        const page = Buffer.from("<html><script>alert(document.domain)</script></html>").toString("base64");
        const types = ["text/html", "application/xhtml+xml", "text/javascript", "image/svg+xml"];
        await m.page.evaluate(
          ([conv, body, files]) => window.__quorvinTest.messages.send(conv, body, files),
          [dm, text, types.map((mimeType) => ({ base64: page, mimeType }))],
        );
        const message = bubble(b.page, text);
        await message.waitFor({ timeout: 20_000 });
        assert((await message.locator("img").count()) === 0, "the vector picture is shown as an image");
        for (const type of types) {
          const card = message.locator(`[data-attachment-type="${type}"] [data-file-card]`);
          await card.waitFor({ timeout: 10_000 });
          const [saved] = await Promise.all([
            b.page.waitForEvent("download", { timeout: 15_000 }),
            card.getByRole("button", { name: "Download" }).click(),
          ]);
          const name = saved.suggestedFilename();
          assert(/^attachment-[0-9a-f]{8}$/.test(name), `a file declared ${type} is saved as ${name}`);
          await saved.cancel();
        }
      },
    );

    await step("characters that reorder or hide are marked in text, reactions and names", async () => {
      const text = `invoice \u202egnp.exe ${run}`;
      await sendRaw(m, dm, text);
      const message = bubble(b.page, `gnp.exe ${run}`);
      await message.waitFor({ timeout: 20_000 });
      await message.locator('[data-hidden-char="U+202E"]').waitFor();
      const id = await message.getAttribute("data-message-id");
      await m.page.evaluate(
        async ([messageId, userId]) => {
          const client = window.__quorvinTest.supabase;
          const reaction = await client
            .from("message_reactions")
            .insert({ message_id: messageId, user_id: userId, emoji: "\u202e👍" });
          if (reaction.error) throw new Error(reaction.error.message);
          const profile = await client
            .from("profiles")
            .update({ display_name: "ad\u200bmin\u202e" })
            .eq("user_id", userId);
          if (profile.error) throw new Error(profile.error.message);
        },
        [id, m.userId],
      );
      await b.page.reload();
      await message.waitFor({ timeout: 20_000 });
      const chip = message.locator("xpath=..").locator("button[aria-pressed]");
      await chip.locator('[data-hidden-char="U+202E"]').waitFor({ timeout: 10_000 });
      await message.locator("xpath=../..").locator("[data-user-popover-trigger]").click();
      const card = b.page.locator("[data-user-popover]");
      await card.waitFor({ timeout: 5_000 });
      const name = card.locator("bdi").first();
      assert(
        (await name.locator("[data-hidden-char]").count()) === 2,
        "the name's hidden characters are not all marked",
      );
      await b.page.keyboard.press("Escape");
    });

    await step("a word longer than the bubble wraps instead of pushing the list sideways", async () => {
      await sendRaw(m, dm, `${"w".repeat(9_000)} ${run}`);
      const message = bubble(b.page, `w ${run}`);
      await message.waitFor({ timeout: 20_000 });
      const list = b.page.getByRole("log");
      const [scroll, client] = await list.evaluate((el) => [el.scrollWidth, el.clientWidth]);
      assert(scroll <= client, `the list is ${scroll} px wide in a view of ${client} px`);
      const bubbleWidth = await message.evaluate((el) => el.getBoundingClientRect().width);
      assert(bubbleWidth <= client, `the bubble is ${bubbleWidth} px wide`);
      assert((await composer(b.page).isEditable()) === true, "the composer is not usable");
    });
  });
