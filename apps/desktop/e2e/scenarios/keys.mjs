// Conversation keys between real clients: the first use bootstraps one key for every device in
// one call, and key sync hands it to a user's second device once the user approved it there, and
// to a member added later, with no page reloaded. A device that the server's operator adds gets
// nothing and shows up as a notice. A key a member hands out that one recipient cannot open is
// reported and wrapped again by the others, and until then that recipient's calls refuse to start
// rather than go on unencrypted.
import {
  activeKey,
  assert,
  env,
  eventually,
  expectInShell,
  newMember,
  openConversationPage,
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

/** Fails when fn gives a truthy value within ms (polled, bounded). */
async function staysFalse(what, fn, ms = 5_000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    assert(!(await fn()), what);
    await new Promise((r) => setTimeout(r, 250));
  }
}

/** Opens a conversation inside the running page, as its links do (no reload). */
async function showConversation(member, convId) {
  await member.page.evaluate((path) => {
    history.pushState({}, "", path);
    dispatchEvent(new PopStateEvent("popstate"));
  }, `/chats/${convId}`);
  await member.page.getByRole("textbox", { name: "Write a message…" }).waitFor({ timeout: 20_000 });
}

/** An admin removes a member as the group panel does; the conversation moves to a new key version. */
const removeMember = (admin, convId, userId) =>
  admin.page.evaluate(
    async ({ id, user }) => {
      const { error } = await window.__quorvinTest.supabase
        .from("conversation_members")
        .delete()
        .eq("conversation_id", id)
        .eq("user_id", user);
      if (error) throw new Error(error.message);
    },
    { id: convId, user: userId },
  );

const keyRowsFor = (deviceId) =>
  serviceRest(`conversation_keys?select=conversation_id,key_version&recipient_device_id=eq.${deviceId}`);

function countShares(page) {
  const counter = { calls: 0 };
  page.on("request", (req) => {
    if (req.url().includes("/rest/v1/rpc/share_conv_keys")) counter.calls += 1;
  });
  return counter;
}

const sharing = () =>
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
    await step("a second device of the same user gets the key only once the first approved it", async () => {
      const page = await open();
      await signIn(page, a1.user);
      await registerDevice(page);
      await expectInShell(page);
      const secondId = await page.evaluate(async () => (await window.__quorvinTest.identity()).deviceId);
      const code = (await page.getByTestId("device-pending-code").textContent({ timeout: 15_000 })).trim();
      // The first device hears of the new one at once and asks; until the answer nobody shares.
      const prompt = a1.page.getByRole("alertdialog", { name: "A new device wants to read your chats" });
      await prompt.waitFor({ timeout: 20_000 });
      assert(
        (await prompt.getByTestId("device-approval-code").textContent()).trim() === code,
        "the codes differ",
      );
      await staysFalse(
        "a key reached the unapproved device",
        async () => (await keyRowsFor(secondId)).length > 0,
      );
      await prompt.getByRole("button", { name: "Approve" }).click();
      const got = await eventually("the key on the second device", () => heldKey(page, convId), 30_000);
      assert(got === key, "the second device holds another key");
      await page.getByTestId("device-pending-approval").waitFor({ state: "detached", timeout: 20_000 });
      a1.second = { page, deviceId: secondId };
    });
    await step("the other member's conversation shows the new device", async () => {
      await showConversation(b1, convId);
      await b1.page
        .getByTestId("device-notice")
        .filter({ hasText: "has a new device" })
        .waitFor({ timeout: 20_000 });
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
    await step(
      "a device the server's operator adds for a member gets no key; the members see it",
      async () => {
        await showConversation(a1, convId);
        const [planted] = await serviceRest("devices", {
          method: "POST",
          headers: { Prefer: "return=representation" },
          body: JSON.stringify({
            user_id: b1.userId,
            name: "Operator's",
            platform: "linux",
            public_key: `\\x${"ab".repeat(32)}`,
          }),
        });
        await a1.page
          .getByTestId("device-notice")
          .filter({ hasText: "could not be verified" })
          .waitFor({ timeout: 20_000 });
        await staysFalse(
          "a key went to the operator's device",
          async () => (await keyRowsFor(planted.id)).length > 0,
        );
        // A new key version after a removal goes to the trusted devices only.
        await removeMember(a1, convId, c1.userId);
        await activeKey(a1.page, convId);
        const rows = await serviceRest(
          `conversation_keys?select=recipient_device_id&conversation_id=eq.${convId}&key_version=eq.2`,
        );
        const recipients = rows.map((r) => r.recipient_device_id).sort();
        const expected = [a1.deviceId, a1.second.deviceId, b1.deviceId].sort();
        assert(JSON.stringify(recipients) === JSON.stringify(expected), `version 2 went to ${recipients}`);
      },
    );
    await step("no page was reloaded on the way", async () => {
      for (const [member, at] of loads) assert((await origin(member.page)) === at, "a page was reloaded");
    });
  });

/**
 * As a member who hands out a key of its own making: wraps the conversation's key of the active
 * version properly for every member device except those named, which get bytes nobody can open.
 */
const plantKeys = (member, convId, junkFor) =>
  member.page.evaluate(
    async ({ id, junk }) => {
      const t = window.__quorvinTest;
      const me = await t.identity();
      const db = t.supabase;
      const { data: conv } = await db
        .from("conversations")
        .select("active_key_version")
        .eq("id", id)
        .single();
      const version = conv.active_key_version;
      const { data: members } = await db
        .from("conversation_members")
        .select("user_id")
        .eq("conversation_id", id)
        .eq("accepted", true);
      const { data: devices } = await db
        .from("devices")
        .select("id, public_key")
        .in(
          "user_id",
          members.map((m) => m.user_id),
        );
      const bytes = (hex) => Uint8Array.from(hex.slice(2).match(/../g), (h) => parseInt(h, 16));
      const sodium = await t.sodium();
      const key = sodium.randombytes_buf(32);
      const bundles = devices.map((d) => {
        const nonce = sodium.randombytes_buf(24);
        let encrypted;
        if (junk.includes(d.id)) {
          // The current form's mark on random bytes (or, before it, 48 random bytes).
          encrypted = t.wrapConvKey
            ? Uint8Array.from([0x51, 0x56, 0x4b, 0x32, ...sodium.randombytes_buf(48)])
            : sodium.randombytes_buf(48);
        } else if (t.wrapConvKey) {
          const binding = {
            conversationId: id,
            keyVersion: version,
            recipientDeviceId: d.id,
            senderDeviceId: me.deviceId,
          };
          const wrapped = t.wrapConvKey(key, binding, bytes(d.public_key), me.privateKey);
          return {
            recipient_device_id: d.id,
            encrypted_key: t.hex(wrapped.encryptedKey),
            nonce: t.hex(wrapped.nonce),
          };
        } else {
          encrypted = sodium.crypto_box_easy(key, nonce, bytes(d.public_key), me.privateKey);
        }
        return { recipient_device_id: d.id, encrypted_key: t.hex(encrypted), nonce: t.hex(nonce) };
      });
      const { error } = await db.rpc("share_conv_keys", {
        p_conv_id: id,
        p_sender_device_id: me.deviceId,
        p_key_version: version,
        p_bundles: bundles,
      });
      if (error) throw new Error(error.message);
      return version;
    },
    { id: convId, junk: junkFor },
  );

const composer = (page) => page.getByRole("textbox", { name: "Write a message…" });
const bubble = (page, text) =>
  page.locator("[data-message-id]").filter({ has: page.locator("p", { hasText: text }) });

const repair = () =>
  scenario("a key one member cannot open", async (step, open) => {
    let admin, victim, mallory, leaver, later, convId;
    const said = `after the removal ${Date.now().toString(36)}`;
    await step("a group of five loses one member, which starts key version 2", async () => {
      [admin, victim, mallory, leaver, later] = [
        await newMember(open, "ra"),
        await newMember(open, "rv"),
        await newMember(open, "rm"),
        await newMember(open, "rx"),
        await newMember(open, "ry"),
      ];
      for (const other of [victim, mallory, leaver, later]) await befriend(admin, other);
      convId = await admin.page.evaluate(
        (ids) => window.__quorvinTest.createGroup("repair", ids),
        [victim.userId, mallory.userId, leaver.userId, later.userId],
      );
      await activeKey(admin.page, convId);
      await removeMember(admin, convId, leaver.userId);
    });
    await step(
      "a member bootstraps version 2 with bytes the victim cannot open; the holders go away",
      async () => {
        // The victim stays away until the holders are gone: every page that holds the key would
        // repair the victim's wrap as soon as the victim reported it.
        const context = victim.page.context();
        await victim.page.close();
        const version = await plantKeys(mallory, convId, [victim.deviceId]);
        assert(version === 2, `planted version ${version}`);
        for (const holder of [admin, mallory, later]) await holder.page.close();
        victim.page = await context.newPage();
      },
    );
    await step("the victim's call refuses to start instead of going on unencrypted", async () => {
      await openConversationPage(victim, convId);
      await victim.page.getByRole("button", { name: "Voice call" }).first().click();
      const refusal = victim.page.getByRole("alert").filter({ hasText: "could not be encrypted" });
      await refusal.waitFor({ timeout: 30_000 });
      assert((await victim.page.getByTestId("call-e2ee").count()) === 0, "an encryption mark");
      await refusal.getByRole("button", { name: "Dismiss" }).click();
      const [row] = await serviceRest(
        `conversation_keys?select=broken_at&conversation_id=eq.${convId}&key_version=eq.2&recipient_device_id=eq.${victim.deviceId}`,
      );
      assert(row?.broken_at, "the victim did not report its wrap");
    });
    await step("the victim's message waits, and goes out once a holder wrapped the key again", async () => {
      await composer(victim.page).fill(said);
      await composer(victim.page).press("Enter");
      admin.page = await admin.page.context().newPage();
      await openConversationPage(admin, convId);
      await bubble(admin.page, said).waitFor({ timeout: 90_000 });
      const [row] = await serviceRest(
        `conversation_keys?select=broken_at,sender_device_id&conversation_id=eq.${convId}&key_version=eq.2&recipient_device_id=eq.${victim.deviceId}`,
      );
      assert(!row.broken_at && row.sender_device_id === admin.deviceId, JSON.stringify(row));
    });
    await step("a later sender cannot spoil the repaired key", async () => {
      mallory.page = await mallory.page.context().newPage();
      await mallory.page.goto(`${env.baseUrl}/chats`);
      await expectInShell(mallory.page);
      const refused = await plantKeys(mallory, convId, [victim.deviceId]).then(
        () => null,
        (err) => String(err),
      );
      assert(refused?.includes("duplicate"), `the second share: ${refused}`);
    });
    await step("with holders online a reported wrap is wrapped again at once, no page reloaded", async () => {
      const loadedAt = await admin.page.evaluate(() => performance.timeOrigin);
      await removeMember(admin, convId, later.userId);
      assert((await plantKeys(mallory, convId, [victim.deviceId])) === 3, "not version 3");
      const live = `repaired live ${Date.now().toString(36)}`;
      await composer(victim.page).fill(live);
      await composer(victim.page).press("Enter");
      await bubble(admin.page, live).waitFor({ timeout: 90_000 });
      assert(
        (await admin.page.evaluate(() => performance.timeOrigin)) === loadedAt,
        "the holder's page reloaded",
      );
    });
    await step("with the key the victim's call starts encrypted", async () => {
      await victim.page.getByRole("button", { name: "Voice call" }).first().click();
      await victim.page.getByTestId("call-e2ee").waitFor({ timeout: 30_000 });
      await victim.page.getByRole("button", { name: "Hang up" }).first().click();
    });
  });

export default async () => {
  await sharing();
  await repair();
};
