// Helpers of the people and conversation scenarios: what other clients of the same accounts do
// through the backend (messages exist only as ciphertext there, so any bytes do), and the
// conversation column's rows.
import { env } from "../harness.mjs";

/** Sends a message into a conversation as the page's user, from its device. */
export async function sendMessage(member, conversationId) {
  await member.page.evaluate(async (id) => {
    const t = window.__quorvinTest;
    const me = await t.identity();
    const { error } = await t.supabase.from("messages").insert({
      conversation_id: id,
      sender_id: me.userId,
      sender_device_id: me.deviceId,
      // The bound form's mark; the rest need not open.
      ciphertext: `\\x51564d32${"ab".repeat(32)}`,
      nonce: `\\x${"cd".repeat(24)}`,
      key_version: 1,
    });
    if (error) throw new Error(error.message);
  }, conversationId);
}

/** A call of the backend as the page's user (its own client and session). */
export function asUser(member, fn, arg) {
  return member.page.evaluate(
    async ({ source, arg }) => {
      const run = new Function("client", "arg", `return (${source})(client, arg);`);
      return await run(window.__quorvinTest.supabase, arg);
    },
    { source: fn.toString(), arg },
  );
}

export const rowOf = (page, text) => page.getByTestId("conversation-row").filter({ hasText: text });
export const tabOf = (page, name) => page.getByRole("tab", { name: new RegExp(`^${name} · `) });
export const goto = (member, path) => member.page.goto(`${env.baseUrl}${path}`);
