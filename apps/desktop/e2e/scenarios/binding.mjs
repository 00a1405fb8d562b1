// A message's ciphertext reads only in the row it was written for: a member who posts another
// member's ciphertext as its own, and the server's operator who hands a row to another sender,
// get a message nobody can read, never the other member's words under a new name.
import { execFileSync } from "node:child_process";
import { assert, env, newMember, scenario } from "../harness.mjs";

// The operator works on the database itself.
const psql = (sql) =>
  execFileSync("psql", ["-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql], { encoding: "utf8" });

const composer = (page) => page.getByRole("textbox", { name: "Write a message…" });
const bubbles = (page, text) =>
  page.locator("[data-message-id]").filter({ has: page.locator("p", { hasText: text }) });
const row = (page, id) => page.locator(`[data-message-id="${id}"]`);

async function openConversation(member, convId) {
  await member.page.goto(`${env.baseUrl}/chats/${convId}`);
  await composer(member.page).waitFor({ timeout: 20_000 });
}

export default () =>
  scenario("ciphertext bound to its row", async (step, open) => {
    let anna, mallory, reader, convId, original, copy;
    const words = `only anna said this ${Date.now().toString(36)}`;
    await step("three members of a group; anna writes", async () => {
      [anna, mallory, reader] = [
        await newMember(open, "ba"),
        await newMember(open, "bm"),
        await newMember(open, "br"),
      ];
      for (const other of [mallory, reader]) {
        await anna.page.evaluate((id) => window.__quorvinTest.befriend(id), other.userId);
        await other.page.evaluate((id) => window.__quorvinTest.befriend(id), anna.userId);
      }
      convId = await anna.page.evaluate(
        (ids) => window.__quorvinTest.createGroup("bound", ids),
        [mallory.userId, reader.userId],
      );
      await openConversation(anna, convId);
      await openConversation(reader, convId);
      await composer(anna.page).fill(words);
      await composer(anna.page).press("Enter");
      await bubbles(reader.page, words).waitFor({ timeout: 20_000 });
      original = await bubbles(reader.page, words).getAttribute("data-message-id");
    });
    await step("a member who posts anna's ciphertext under its own name posts nothing readable", async () => {
      copy = await mallory.page.evaluate(async (id) => {
        const t = window.__quorvinTest;
        const me = await t.identity();
        const { data: source, error } = await t.supabase
          .from("messages")
          .select("conversation_id, ciphertext, nonce, key_version")
          .eq("id", id)
          .single();
        if (error) throw new Error(error.message);
        const { data, error: insertError } = await t.supabase
          .from("messages")
          .insert({ ...source, sender_id: me.userId, sender_device_id: me.deviceId })
          .select("id")
          .single();
        if (insertError) throw new Error(insertError.message);
        return data.id;
      }, original);
      await row(reader.page, copy).getByText("…cannot decrypt").waitFor({ timeout: 20_000 });
      assert((await bubbles(reader.page, words).count()) === 1, "anna's words show twice");
    });
    await step("a row the operator gives to another sender reads as nothing, for everybody", async () => {
      psql(
        `update public.messages set sender_id = '${mallory.userId}', sender_device_id = '${mallory.deviceId}' where id = '${original}'`,
      );
      for (const member of [reader, anna]) {
        await openConversation(member, convId);
        await row(member.page, original).getByText("…cannot decrypt").waitFor({ timeout: 20_000 });
        assert((await bubbles(member.page, words).count()) === 0, "anna's words under mallory's name");
      }
    });
  });
