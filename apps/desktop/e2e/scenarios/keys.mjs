// Conversation keys between real clients: the first use bootstraps one key for every device in
// one call, and key sync hands it to a user's second device and to a member added later, with no
// page reloaded.
import {
  activeKey,
  assert,
  eventually,
  expectInShell,
  newMember,
  registerDevice,
  scenario,
  serviceRest,
  signIn,
} from "../harness.mjs";

const heldKey = (page, convId) =>
  page.evaluate(async (id) => {
    const t = window.__quorvinTest;
    const me = await t.identity();
    const key = await t.convKeys.getConvKeyForVersion(t.supabase, id, me.deviceId, me.privateKey, 1);
    return key ? t.hex(key.key) : null;
  }, convId);

const befriend = async (a, b) => {
  await a.page.evaluate((id) => window.__quorvinTest.befriend(id), b.userId);
  await b.page.evaluate((id) => window.__quorvinTest.befriend(id), a.userId);
};

function countShares(page) {
  const counter = { calls: 0 };
  page.on("request", (req) => {
    if (req.url().includes("/rest/v1/rpc/share_conv_keys")) counter.calls += 1;
  });
  return counter;
}

export default () =>
  scenario("conversation keys", async (step, open) => {
    let a1, b1, c1, convId, key;
    const loads = new Map();
    const origin = (page) => page.evaluate(() => performance.timeOrigin);
    await step("two users with a device each share a new group", async () => {
      a1 = await newMember(open, "ka");
      b1 = await newMember(open, "kb");
      await befriend(a1, b1);
      convId = await a1.page.evaluate((id) => window.__quorvinTest.createGroup("keys", [id]), b1.userId);
      loads.set(a1, await origin(a1.page));
      loads.set(b1, await origin(b1.page));
    });
    await step("the first key request wraps one key for both devices in one call", async () => {
      const shares = countShares(a1.page);
      key = await activeKey(a1.page, convId);
      assert(shares.calls === 1, `${shares.calls} share_conv_keys calls`);
      const rows = await serviceRest(
        `conversation_keys?select=recipient_device_id,key_version,sender_device_id&conversation_id=eq.${convId}`,
      );
      const recipients = rows.map((r) => r.recipient_device_id).sort();
      assert(
        JSON.stringify(recipients) === JSON.stringify([a1.deviceId, b1.deviceId].sort()),
        JSON.stringify(rows),
      );
      assert(
        rows.every((r) => r.key_version === 1 && r.sender_device_id === a1.deviceId),
        JSON.stringify(rows),
      );
      assert((await activeKey(a1.page, convId)) === key, "a second request made another key");
      assert(shares.calls === 1, "the cached key was shared again");
    });
    await step("the other member opens the same key", async () => {
      assert((await activeKey(b1.page, convId)) === key, "member B reads another key");
    });
    await step("a second device of the same user gets the key through key sync", async () => {
      const page = await open();
      await signIn(page, a1.user);
      await registerDevice(page);
      const got = await eventually("the key on the second device", () => heldKey(page, convId), 30_000);
      assert(got === key, "the second device holds another key");
      await expectInShell(page);
    });
    await step("a member added later gets the key from a device that holds it", async () => {
      c1 = await newMember(open, "kc");
      await befriend(a1, c1);
      assert(
        (await heldKey(c1.page, convId).catch(() => null)) === null,
        "the new member had the key at once",
      );
      await a1.page.evaluate(({ id, user }) => window.__quorvinTest.addMembers(id, [user]), {
        id: convId,
        user: c1.userId,
      });
      const got = await eventually(
        "the key on the added member's device",
        () => heldKey(c1.page, convId),
        30_000,
      );
      assert(got === key, "the added member holds another key");
    });
    await step("no page was reloaded on the way", async () => {
      for (const [member, at] of loads) assert((await origin(member.page)) === at, "a page was reloaded");
    });
  });
