// Calls between people on their conversation's page: each test drives their pages through the call
// views as a person would and checks what the others see and what their speakers play.
import assert from "node:assert/strict";
import { test } from "node:test";
import { createClient } from "@supabase/supabase-js";
import { env, storedAccessToken } from "../harness.mjs";
import { newGroup, newUser } from "./common.mjs";
import {
  callCards,
  click,
  conversationOf,
  hears,
  kindIs,
  peoplePerTest,
  openChat,
  sleep,
  tileFlag,
  tileVideoWidth,
  until,
} from "./harness.mjs";

const caller = peoplePerTest();

const hangUp = (p) => p.page.locator('[aria-label="Hang up"]').first().click();

test("A calls B: every device of B rings, B answers on one, both hear each other, the other device hears nothing", async () => {
  const a = await caller("alice");
  const b1 = await caller("bob");
  const b2 = await caller("bob2", { sameAs: b1 });
  const conv = await conversationOf([a, b1]);
  for (const p of [a, b1, b2]) await openChat(p, conv);

  await a.page.locator('[data-call-button="audio"]').click();
  await b1.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await b2.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  assert.equal(await a.kind(), "outgoing");

  await click(b1, "Accept");
  await kindIs(a, "connected");
  await kindIs(b1, "connected");
  await hears(b1, a, "alice");
  await hears(a, b1, "bob");
  assert.equal(await b2.kind(), "incoming");
  const atB2 = await b2.hear(1500, [a.tone, b1.tone]);
  assert.ok(
    atB2[a.tone] < 0.002 && atB2[b1.tone] < 0.002,
    `bob's other device plays ${JSON.stringify(atB2)}`,
  );

  // The still-ringing device declines; the connected caller ignores it.
  await click(b2, "Decline");
  await sleep(500);
  assert.equal(await a.kind(), "connected");

  // Mute and deafen are seen by the other side.
  await click(a, "Mute");
  await until(async () => (await tileFlag(b1, a.userId, "muted")) === "true", "bob sees alice muted");
  await click(a, "Unmute");
  await until(async () => (await tileFlag(b1, a.userId, "muted")) === "false", "bob sees alice unmuted");
  await click(b1, "Deafen");
  await until(async () => (await tileFlag(a, b1.userId, "deafened")) === "true", "alice sees bob deafened");
  await until(async () => (await tileFlag(a, b1.userId, "muted")) === "true", "deafening mutes bob too");
  await click(b1, "Undeafen");
  await until(async () => (await tileFlag(a, b1.userId, "muted")) === "false", "undeafening unmutes bob");

  // A leaves while B stays, then rejoins from the banner that offers the running call.
  await hangUp(a);
  await kindIs(a, "idle");
  await a.page.getByTestId("active-call-banner").waitFor({ timeout: 20_000 });
  await a.page.getByTestId("active-call-banner").getByRole("button", { name: "Join" }).click();
  await kindIs(a, "connected");

  // The last one hanging up writes the call's end with its duration; the one who left while the
  // other stayed writes nothing, so the conversation holds one card.
  await hangUp(a);
  await sleep(300);
  await hangUp(b1);
  await kindIs(b1, "idle");
  await until(async () => (await callCards(a)).length === 1, "the call's card at alice");
  const [card] = await callCards(b1);
  // The card reads from each member's side: bob was called.
  assert.match(card ?? "", /Incoming call\s+(\d+s|\d+:\d\d)/);
  await sleep(1000);
  assert.equal((await callCards(a)).length, 1);
});

test("a declined and a missed call leave their cards, written by the caller", async () => {
  const a = await caller("alice");
  const b = await caller("bob");
  const conv = await conversationOf([a, b]);
  await openChat(a, conv);
  await openChat(b, conv);
  await a.page.locator('[data-call-button="audio"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await click(b, "Decline");
  await kindIs(a, "idle");
  await until(async () => (await callCards(b)).some((c) => c.includes("Call declined")), "declined card");

  await a.page.locator('[data-call-button="audio"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await hangUp(a);
  await kindIs(b, "idle");
  await until(async () => (await callCards(b)).some((c) => c.includes("Missed call")), "missed card at bob");
  assert.ok(
    (await callCards(a)).some((c) => c.includes("No answer")),
    "the caller's own card",
  );
  assert.equal((await callCards(b)).length, 2);
});

test("three members: a video call where each sees the others' camera, the third joining from the banner", async () => {
  const a = await caller("alice");
  const b = await caller("bob");
  const c = await caller("carol");
  const conv = await conversationOf([a, b, c]);
  for (const p of [a, b, c]) await openChat(p, conv);
  await a.page.locator('[data-call-button="video"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await click(b, "With video");
  await kindIs(a, "connected");
  await until(async () => (await tileVideoWidth(a, b.userId)) > 0, "alice sees bob's camera", 60_000);
  await until(async () => (await tileVideoWidth(b, a.userId)) > 0, "bob sees alice's camera", 60_000);

  // Carol was rung too; she declines, then joins the running call from the banner.
  await c.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await click(c, "Decline");
  await c.page.getByTestId("active-call-banner").waitFor({ timeout: 20_000 });
  assert.match(await c.page.getByTestId("active-call-banner").innerText(), /2 in room/);
  await c.page.getByTestId("active-call-banner").getByRole("button", { name: "Join" }).click();
  await kindIs(c, "connected");
  await until(
    async () => (await a.page.getByTestId("participant-tile").count()) === 3,
    "alice sees two others",
  );
  await hears(c, a, "alice at carol");
  await hears(c, b, "bob at carol");
  await until(async () => (await tileVideoWidth(c, a.userId)) > 0, "carol sees alice's camera", 60_000);
});

test("with encryption on, both show it; a member whose encryption is off sees and hears nothing of it", async () => {
  const a = await caller("alice");
  const b = await caller("bob");
  const c = await caller("carol");
  const conv = await conversationOf([a, b, c]);
  for (const p of [a, b]) await openChat(p, conv);
  await openChat(c, conv);
  await c.page.evaluate(() =>
    window.localStorage.setItem("quorvin.e2ee", JSON.stringify({ enabled: false })),
  );
  await openChat(c, conv);
  await a.page.locator('[data-call-button="video"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await click(b, "With video");
  await kindIs(b, "connected");
  for (const p of [a, b]) await p.page.getByTestId("call-e2ee").waitFor({ timeout: 10_000 });
  await until(async () => (await tileVideoWidth(b, a.userId)) > 0, "bob decrypts alice's camera");
  await hears(b, a, "alice's voice decrypted at bob");

  // Carol joins in the clear, without the badge: what reaches her from the server is ciphertext,
  // which neither shows a picture nor plays alice's voice.
  await c.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await click(c, "Decline");
  await c.page.getByTestId("active-call-banner").getByRole("button", { name: "Join" }).click();
  await kindIs(c, "connected");
  assert.equal(await c.page.getByTestId("call-e2ee").count(), 0);
  await until(
    () => c.page.locator(`[data-testid="participant-tile"][data-user-id="${a.userId}"]`).count(),
    "alice's tile at carol",
  );
  await sleep(3000);
  assert.equal(await tileVideoWidth(c, a.userId), 0, "carol shows a picture of alice");
  // Ciphertext decodes as noise, if at all: alice's tone does not stand out at carol's speakers,
  // measured beside bob's, who decrypts it at the same time (a sound of carol's own page, a ring or
  // a notification, can leave a trace at the tone's pitch on a loaded machine).
  const near = [a.tone - 90, a.tone + 90];
  const [heard, atBob] = await Promise.all([c.hear(3000, [a.tone, ...near]), b.hear(3000, [a.tone])]);
  const floor = Math.max(...near.map((f) => heard[f]), 0.002);
  assert.ok(
    heard[a.tone] < Math.max(2 * floor, atBob[a.tone] / 10),
    `carol plays alice's tone: ${JSON.stringify(heard)}, bob at the same time: ${JSON.stringify(atBob)}`,
  );
});

test("after rejoining from the banner, the one who stayed hears the one who came back", async () => {
  const a = await caller("alice");
  const b = await caller("bob");
  const conv = await conversationOf([a, b]);
  await openChat(a, conv);
  await openChat(b, conv);
  await a.page.locator('[data-call-button="audio"]').click();
  await b.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
  await click(b, "Accept");
  await kindIs(a, "connected");
  await hears(b, a, "alice");
  // Each return's voice comes in the section the last one left, with numbers of its own that
  // start anywhere: twice, so that one lucky start does not hide a return that goes unheard.
  for (const round of [1, 2]) {
    await hangUp(a);
    await kindIs(a, "idle");
    await a.page.getByTestId("active-call-banner").getByRole("button", { name: "Join" }).click();
    await kindIs(a, "connected");
    await hears(b, a, `alice after she rejoined (${round})`);
    assert.equal(
      await b.page.locator(`audio[data-participant="${a.userId}"]`).count(),
      1,
      "the voice that left keeps an element at bob's",
    );
  }
});

// A realtime client outside the pages: with the public key only, or with a signed-in user's token.
function outsider(accessToken) {
  const c = createClient(env.supabaseUrl, env.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
  if (accessToken) c.realtime.setAuth(accessToken);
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
  const a = await caller("alice");
  const b = await caller("bob");
  const conv = await conversationOf([a, b]);
  await openChat(a, conv);
  await openChat(b, conv);
  const mallory = await newUser("mallory"); // in no conversation with them
  const dave = await newUser("dave"); // shares another conversation with bob, not this one
  newGroup([{ id: b.userId }, dave], "elsewhere");
  const bobsOwn = outsider(await b.page.evaluate(storedAccessToken));
  const clients = [
    outsider(null),
    outsider(mallory.session.access_token),
    outsider(dave.session.access_token),
    bobsOwn,
  ];
  const [anon, malloryClient, daveClient] = clients;
  try {
    // Nobody but bob may listen to bob's signals: the private channel is refused, the public one
    // of the same name hears nothing.
    const listeners = [];
    for (const c of [anon, malloryClient, daveClient]) {
      const refused = await eavesdrop(c, b.userId, true);
      assert.match(refused.status, /permissions to read from this Channel topic/);
      const listening = await eavesdrop(c, b.userId, false);
      assert.equal(listening.status, "joined");
      listeners.push(listening);
    }
    const own = await eavesdrop(bobsOwn, b.userId, true);
    assert.equal(own.status, "joined", "bob may listen to his own signals");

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
    await forge(anon, b.userId, forgedInvite(a.userId));
    await forge(malloryClient, b.userId, forgedInvite(a.userId));
    await forge(daveClient, b.userId, forgedInvite(dave.id));
    await sleep(1500);
    assert.equal(await b.kind(), "idle", "a forged invite rang");

    await a.page.locator('[data-call-button="audio"]').click();
    await b.page.getByTestId("incoming-call-panel").waitFor({ timeout: 30_000 });
    const invite = await until(
      () => own.heard.find((p) => p.type === "invite" && p.conversationId === conv),
      "alice's invite on bob's own channel",
    );
    const callId = invite.callId;
    // A forged cancel does not stop bob's ringing, a forged decline does not end alice's call.
    await forge(malloryClient, b.userId, { type: "cancel", callId, byUserId: a.userId });
    await forge(daveClient, b.userId, { type: "cancel", callId, byUserId: dave.id });
    await forge(malloryClient, a.userId, { type: "reject", callId, byUserId: b.userId });
    await forge(anon, a.userId, { type: "reject", callId, byUserId: b.userId });
    await sleep(1500);
    assert.equal(await b.kind(), "incoming", "a forged cancel stopped the ringing");
    assert.equal(await a.kind(), "outgoing", "a forged decline ended the call");
    assert.ok(
      !(await callCards(a)).some((c) => c.includes("declined")),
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
    for (const c of clients) {
      await c.removeAllChannels();
      c.realtime.disconnect();
    }
  }
});
