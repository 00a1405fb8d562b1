// Calls between real pages: each test drives users' pages through the call views as a person
// would and checks what the other pages see and hear.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { after, before, test } from "node:test";
import { createClient } from "@supabase/supabase-js";
import {
  heardEnergy,
  launchBrowser,
  newGroup,
  need,
  newUser,
  openPage,
  sleep,
  tileFlag,
  tileVideoWidth,
  until,
} from "./harness.mjs";

let browser;
let alice;
let bob;
let carol;
const pages = [];

before(async () => {
  browser = await launchBrowser();
  [alice, bob, carol] = await Promise.all([newUser("alice"), newUser("bob"), newUser("carol")]);
});

after(async () => {
  for (const p of pages) {
    if (p.errors.length) console.log(`page console:\n  ${p.errors.join("\n  ")}`);
    await p.close();
  }
  await browser?.close();
});

async function open(user, conversationId, label) {
  const p = await openPage(browser, user, conversationId, label);
  pages.push(p);
  return p;
}

const click = (p, name) => p.page.getByRole("button", { name, exact: true }).first().click();
const kindIs = (p, kind) => until(async () => (await p.kind()) === kind, `${p.label} ${kind}`);

test("A calls B: every page of B rings, B answers on one, both hear each other, the other page hears nothing", async () => {
  const conv = newGroup([alice, bob]);
  const a = await open(alice, conv, "alice");
  const b1 = await open(bob, conv, "bob laptop");
  const b2 = await open(bob, conv, "bob desktop");

  await a.page.locator('[data-call-button="audio"]').click();
  await b1.page.getByTestId("incoming-call-panel").waitFor();
  await b2.page.getByTestId("incoming-call-panel").waitFor();
  assert.equal(await a.kind(), "outgoing");

  await click(b1, "Accept");
  await kindIs(a, "connected");
  await kindIs(b1, "connected");
  await until(async () => (await heardEnergy(b1)) > 0.01, "bob hears alice");
  await until(async () => (await heardEnergy(a)) > 0.01, "alice hears bob");
  assert.equal(await b2.kind(), "incoming");
  assert.equal(await b2.page.locator("audio[data-livekit-track]").count(), 0);
  assert.equal(await heardEnergy(b2), 0);

  // The still-ringing page declines; the connected caller ignores it.
  await click(b2, "Decline");
  await sleep(500);
  assert.equal(await a.kind(), "connected");

  // Mute and deafen are seen by the other side.
  await click(a, "Mute");
  await until(async () => (await tileFlag(b1, alice.id, "muted")) === "true", "bob sees alice muted");
  await click(a, "Unmute");
  await until(async () => (await tileFlag(b1, alice.id, "muted")) === "false", "bob sees alice unmuted");
  await click(b1, "Deafen");
  await until(async () => (await tileFlag(a, bob.id, "deafened")) === "true", "alice sees bob deafened");
  await until(async () => (await tileFlag(a, bob.id, "muted")) === "true", "deafening mutes bob too");
  await click(b1, "Undeafen");
  await until(async () => (await tileFlag(a, bob.id, "muted")) === "false", "undeafening unmutes bob");

  // A leaves while B stays, then rejoins from the banner that offers the running call.
  await a.page.locator('[aria-label="Hang up"]').first().click();
  await kindIs(a, "idle");
  await a.page.getByTestId("active-call-banner").waitFor();
  await a.page.getByTestId("active-call-banner").getByRole("button", { name: "Join" }).click();
  await kindIs(a, "connected");

  // The last one hanging up writes the call's end with its whole seconds.
  await a.page.locator('[aria-label="Hang up"]').first().click();
  await sleep(300);
  await b1.page.locator('[aria-label="Hang up"]').first().click();
  await kindIs(b1, "idle");
  const ended = (await b1.events()).find((e) => e.includes('"status":"ended"'));
  assert.match(ended ?? "", /"mediaKind":"audio","durationSec":\d+/);
  assert.deepEqual(
    (await a.events()).filter((e) => e.includes("ended")),
    [],
    "the one who left while others stayed writes nothing",
  );
  for (const p of [a, b1, b2]) await p.close();
});

test("a declined and a missed call leave their events with the caller", async () => {
  const conv = newGroup([alice, bob]);
  const a = await open(alice, conv, "alice");
  const b = await open(bob, conv, "bob");
  await a.page.locator('[data-call-button="audio"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor();
  await click(b, "Decline");
  await kindIs(a, "idle");
  await until(
    async () => (await a.events()).some((e) => e.includes('"status":"declined"')),
    "declined event",
  );

  await a.page.locator('[data-call-button="audio"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor();
  await a.page.locator('[aria-label="Hang up"]').first().click();
  await kindIs(b, "idle");
  await until(async () => (await a.events()).some((e) => e.includes('"status":"missed"')), "missed event");
  assert.deepEqual(await b.events(), []);
  await a.close();
  await b.close();
});

// A realtime client outside the pages: with the public key only, or signed in as `user`.
function outsider(user) {
  const c = createClient(need("SUPABASE_URL"), need("SUPABASE_ANON_KEY"), {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
  if (user) c.realtime.setAuth(user.session.access_token);
  return c;
}

// Listens on a user's signal channel; private (refused to anyone but its owner) or public.
async function eavesdrop(client, userId, isPrivate) {
  const heard = [];
  const ch = client
    .channel(`call-signals:${userId}`, { config: { private: isPrivate } })
    .on("broadcast", { event: "signal" }, (m) => heard.push(m.payload));
  const status = await new Promise((resolve) =>
    ch.subscribe((s, err) => {
      if (s === "SUBSCRIBED") resolve("joined");
      if (s === "CHANNEL_ERROR") resolve(err?.message ?? "refused");
    }),
  );
  if (status !== "joined") await client.removeChannel(ch);
  return { status, heard };
}

// Sends a signal to a user as the call engine does (private, over REST before the join), and on
// the public channel of that name.
async function forge(client, userId, signal) {
  const name = `call-signals:${userId}`;
  const ch = client.channel(name, { config: { private: true } });
  ch.subscribe();
  await ch.send({ type: "broadcast", event: "signal", payload: signal });
  await client.removeChannel(ch);
  const open = client.channel(name);
  await new Promise((resolve) => open.subscribe((s) => s === "SUBSCRIBED" && resolve()));
  await open.send({ type: "broadcast", event: "signal", payload: signal });
  await client.removeChannel(open);
}

test("strangers neither hear a member's calls nor ring, cancel or decline them; the members' call goes on", async () => {
  const conv = newGroup([alice, bob]);
  const mallory = await newUser("mallory"); // signed in, in no conversation with them
  const dave = await newUser("dave"); // shares another conversation with bob, not this one
  newGroup([bob, dave], "elsewhere");
  const clients = [outsider(null), outsider(mallory), outsider(dave)];
  const [anon, malloryClient, daveClient] = clients;
  const a = await open(alice, conv, "alice");
  const b = await open(bob, conv, "bob");
  try {
    // Nobody but bob may listen to bob's signals: the private channel is refused, the public one
    // of the same name hears nothing.
    const listeners = [];
    for (const c of [anon, malloryClient, daveClient]) {
      const refused = await eavesdrop(c, bob.id, true);
      assert.match(refused.status, /permissions to read from this Channel topic/);
      const listening = await eavesdrop(c, bob.id, false);
      assert.equal(listening.status, "joined");
      listeners.push(listening);
    }

    // Forged invites ring nothing: from strangers (who may not send to bob at all), and from dave,
    // who may, for a conversation he is not in.
    const forgedInvite = (from) => ({
      type: "invite",
      callId: "00000000-0000-4000-8000-000000000001",
      conversationId: conv,
      fromUserId: from,
      kind: "audio",
      sentAt: new Date().toISOString(),
    });
    await forge(anon, bob.id, forgedInvite(alice.id));
    await forge(malloryClient, bob.id, forgedInvite(alice.id));
    await forge(daveClient, bob.id, forgedInvite(dave.id));
    await sleep(1500);
    assert.equal(await b.kind(), "idle", "a forged invite rang");

    await a.page.locator('[data-call-button="audio"]').click();
    await b.page.getByTestId("incoming-call-panel").waitFor();
    const callId = await b.page.evaluate(() => window.callHarness.call()?.state.callId);
    assert.ok(callId);
    // A forged cancel does not stop bob's ringing, a forged decline does not end alice's call.
    await forge(malloryClient, bob.id, { type: "cancel", callId, byUserId: alice.id });
    await forge(daveClient, bob.id, { type: "cancel", callId, byUserId: dave.id });
    await forge(malloryClient, alice.id, { type: "reject", callId, byUserId: bob.id });
    await forge(anon, alice.id, { type: "reject", callId, byUserId: bob.id });
    await sleep(1500);
    assert.equal(await b.kind(), "incoming", "a forged cancel stopped the ringing");
    assert.equal(await a.kind(), "outgoing", "a forged decline ended the call");
    assert.deepEqual(
      (await a.events()).filter((e) => e.includes("declined")),
      [],
      "the caller wrote a decline nobody made",
    );
    // What reached the public channel of bob's name is only what the strangers sent there.
    for (const l of listeners) {
      assert.deepEqual(
        l.heard.filter((p) => p.callId === callId && p.type === "invite"),
        [],
        "a stranger heard alice's invite to bob",
      );
    }

    await click(b, "Accept");
    await kindIs(a, "connected");
    await kindIs(b, "connected");
  } finally {
    await a.close();
    await b.close();
    for (const c of clients) {
      await c.removeAllChannels();
      c.realtime.disconnect();
    }
  }
});

test("three members: a video call where each sees the others' camera, the third joining from the banner", async () => {
  const conv = newGroup([alice, bob, carol]);
  const a = await open(alice, conv, "alice");
  const b = await open(bob, conv, "bob");
  const c = await open(carol, conv, "carol");
  await a.page.locator('[data-call-button="video"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor();
  await click(b, "With video");
  await kindIs(a, "connected");
  await until(async () => (await tileVideoWidth(a, bob.id)) > 0, "alice sees bob's camera");
  await until(async () => (await tileVideoWidth(b, alice.id)) > 0, "bob sees alice's camera");

  // Carol was rung too; she declines, then joins the running call from the banner.
  await c.page.getByTestId("incoming-call-panel").waitFor();
  await click(c, "Decline");
  await c.page.getByTestId("active-call-banner").waitFor();
  assert.match(await c.page.getByTestId("active-call-banner").innerText(), /2 in room/);
  await c.page.getByTestId("active-call-banner").getByRole("button", { name: "Join" }).click();
  await kindIs(c, "connected");
  await until(async () => (await a.snapshot()).remote.length === 2, "alice sees two others");
  await until(async () => (await heardEnergy(c)) > 0.01, "carol hears the others");
  for (const p of [a, b, c]) await p.close();
});

test("push-to-talk opens the microphone only while the key is held", async () => {
  const conv = newGroup([alice, bob]);
  const a = await open(alice, conv, "alice");
  const b = await open(bob, conv, "bob");
  await a.page.evaluate(() => window.callHarness.setPtt(true, "KeyV"));
  await a.page.locator('[data-call-button="audio"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor();
  await click(b, "Accept");
  await kindIs(a, "connected");
  await a.page.getByTestId("ptt-hint").waitFor();
  await until(
    async () => (await tileFlag(b, alice.id, "muted")) === "true",
    "alice closed until the key is held",
  );
  await a.page.locator("body").click({ position: { x: 5, y: 5 } });
  await a.page.keyboard.down("v");
  await until(async () => (await tileFlag(b, alice.id, "muted")) === "false", "held: alice is heard");
  await a.page.keyboard.up("v");
  await until(async () => (await tileFlag(b, alice.id, "muted")) === "true", "released: closed again");
  await a.close();
  await b.close();
});

test("with encryption on, both report it and a page without the key receives nothing it can decode", async () => {
  const conv = newGroup([alice, bob, carol]);
  const key = randomBytes(32).toString("hex");
  const a = await open(alice, conv, "alice");
  const b = await open(bob, conv, "bob");
  const c = await open(carol, conv, "carol");
  for (const p of [a, b]) await p.page.evaluate((k) => window.callHarness.useConversationKey(k), key);
  await a.page.locator('[data-call-button="video"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor();
  await click(b, "With video");
  await kindIs(b, "connected");
  for (const p of [a, b]) {
    await p.page.getByTestId("call-e2ee").waitFor();
    assert.equal((await p.snapshot()).isE2EEActive, true);
  }
  await until(async () => (await tileVideoWidth(b, alice.id)) > 0, "bob decrypts alice's camera");
  await until(async () => (await heardEnergy(b)) > 0.01, "bob decrypts alice's voice");

  // Carol holds no key here: she joins in the clear, without the badge, and what reaches her
  // from the server does not decode.
  await c.page.getByTestId("incoming-call-panel").waitFor();
  await click(c, "Decline");
  await c.page.getByTestId("active-call-banner").getByRole("button", { name: "Join" }).click();
  await kindIs(c, "connected");
  assert.equal((await c.snapshot()).isE2EEActive, false);
  assert.equal(await c.page.getByTestId("call-e2ee").count(), 0);
  await sleep(3000);
  const stats = await c.page.evaluate(async () => {
    const room = window.callHarness.room();
    const out = { bytes: 0, framesDecoded: 0 };
    for (const p of room.remoteParticipants.values()) {
      for (const pub of p.videoTrackPublications.values()) {
        const report = await pub.track?.getRTCStatsReport();
        report?.forEach((s) => {
          if (s.type === "inbound-rtp") {
            out.bytes += s.bytesReceived ?? 0;
            out.framesDecoded += s.framesDecoded ?? 0;
          }
        });
      }
    }
    return out;
  });
  assert.ok(stats.bytes > 10_000, `carol received video bytes (${stats.bytes})`);
  assert.equal(stats.framesDecoded, 0, "the forwarded frames are ciphertext");
  for (const p of [a, b, c]) await p.close();
});
