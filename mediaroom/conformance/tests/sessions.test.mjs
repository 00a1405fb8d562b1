// Sessions through mediaroom with the real livekit-client in Debian's Chromium: the first
// attempt of a join, both signalling paths, sections of ended tracks, and sessions that drop and
// resume.
import assert from "node:assert/strict";
import { test } from "node:test";
import { callSuite } from "../lib/calls.mjs";
import { launchOwnBrowser, mintToken, need, openCall, seen, sleep, until } from "../lib/harness.mjs";

const pingTimeout = Number(need("MEDIAROOM_PING_TIMEOUT"));
const { ctx, joined, audioPeak, video, event } = callSuite();

// What a page that just left prints about its own closed connection is no fault of the others.
const renegotiation = /unable to set|Failed to set|negotiation|should be rejected/i;

test("a join connects on its first attempt and prints neither an error nor the token", async () => {
  const token = await mintToken(ctx.alice, ctx.conversationId);
  const p = await openCall(ctx.browser, ctx.page.url, "alice-first-try");
  ctx.opened.push(p);
  await p.call("join", token.url, token.token, null);
  await p.call("mic", true);
  const signature = token.token.split(".")[2];
  assert.deepEqual(
    p.printed.filter((l) => l.text.includes(signature)).map((l) => l.text.slice(0, 120)),
    [],
    "the token was printed",
  );
  assert.deepEqual(p.complaints(), []);
  await p.call("leave");
  await p.close();
});

test("a client on the two-connection path calls one on the single-connection path", async () => {
  const a = await joined(ctx.alice, "alice-v0", null, ctx.browser, "v0");
  const b = await joined(ctx.bob, "bob-v1");
  await Promise.all([a.call("mic", true), a.call("camera", true), b.call("mic", true)]);
  await audioPeak(b, ctx.alice.id, "microphone");
  await audioPeak(a, ctx.bob.id, "microphone");
  await video(b, a, ctx.alice.id, "camera", 1280, 720);
  await Promise.all([a.call("leave"), b.call("leave")]);
  await Promise.all([a.close(), b.close()]);
});

for (const path of ["v0", "v1"]) {
  test(`${path}: after the first to join leaves, the others go on receiving new tracks`, async () => {
    // The first one's tracks sit in the others' first sections; those sections end with it.
    const a = await joined(ctx.alice, `alice-ends-${path}`, null, ctx.browser, path);
    const b = await joined(ctx.bob, `bob-ends-${path}`, null, ctx.browser, path);
    const c = await joined(ctx.carol, `carol-ends-${path}`, null, ctx.browser, path);
    for (const p of [a, b, c]) await Promise.all([p.call("mic", true), p.call("camera", true)]);
    await event(b, "trackSubscribed", ctx.carol.id, "camera");
    await event(c, "trackSubscribed", ctx.alice.id, "camera");
    await a.call("leave");
    await event(b, "participantDisconnected", ctx.alice.id);
    await event(c, "participantDisconnected", ctx.alice.id);
    await c.call("camera", false);
    await event(b, "trackMuted", ctx.carol.id, "camera");
    await c.call("camera", true);
    await event(b, "trackUnmuted", ctx.carol.id, "camera");
    // Each new track takes a section an ended one left, or a new one.
    for (let round = 1; round <= 2; round += 1) {
      await c.call("share", true, true);
      await until(
        async () => seen(await b.events(), "trackSubscribed", ctx.carol.id, "screen_share").length >= round,
        `carol's share number ${round} at bob`,
      );
      await c.call("share", false);
      await until(
        async () => seen(await b.events(), "trackUnsubscribed", ctx.carol.id, "screen_share").length >= round,
        `carol's share number ${round} gone at bob`,
      );
    }
    await b.call("share", true, true);
    await event(c, "trackSubscribed", ctx.bob.id, "screen_share");
    await audioPeak(b, ctx.carol.id, "microphone");
    for (const p of [b, c]) {
      assert.deepEqual(
        p.complaints().filter((l) => renegotiation.test(l)),
        [],
        `${p.name} renegotiation`,
      );
    }
    await Promise.all([b.call("leave"), c.call("leave")]);
    await Promise.all([a.close(), b.close(), c.close()]);
  });

  test(`${path}: a connection that drops for a moment resumes its session with its tracks and subscriptions`, async () => {
    const a = await joined(ctx.alice, `alice-blip-${path}`, null, ctx.browser, path);
    const b = await joined(ctx.bob, `bob-blip-${path}`, null, ctx.browser, path);
    await Promise.all([a.call("mic", true), b.call("mic", true)]);
    await audioPeak(b, ctx.alice.id, "microphone");
    await audioPeak(a, ctx.bob.id, "microphone");
    const before = await a.call("session");
    await a.page.context().setOffline(true);
    await sleep(1500);
    await a.page.context().setOffline(false);
    await until(
      async () => seen(await a.events(), "connectionState").some((e) => /reconnecting/i.test(e.state)),
      "alice notices the drop",
    );
    await until(async () => (await a.call("session"))?.state === "connected", "alice back");
    assert.equal((await a.call("session")).sid, before.sid, "a fresh session instead of the old one");
    assert.deepEqual(
      seen(await b.events(), "participantDisconnected", ctx.alice.id),
      [],
      "bob saw ctx.alice leave",
    );
    assert.deepEqual(
      seen(await a.events(), "participantDisconnected", ctx.bob.id),
      [],
      "alice saw ctx.bob leave",
    );
    assert.equal(seen(await b.events(), "trackSubscribed", ctx.alice.id, "microphone").length, 1);
    await audioPeak(b, ctx.alice.id, "microphone");
    await audioPeak(a, ctx.bob.id, "microphone");
    await Promise.all([a.call("leave"), b.call("leave")]);
    await Promise.all([a.close(), b.close()]);
  });
}

test("a participant frozen past the ping timeout comes back into its session", async () => {
  const a = await joined(ctx.alice, "alice-thaw");
  const own = await launchOwnBrowser();
  try {
    const v = await joined(ctx.carol, "carol-thaw", null, own.browser);
    ctx.opened.splice(ctx.opened.indexOf(v), 1);
    await v.call("mic", true);
    await audioPeak(a, ctx.carol.id, "microphone");
    const before = await v.call("session");
    // The server hears no ping and closes its connection; the session waits for it.
    process.kill(-own.group, "SIGSTOP");
    await sleep((pingTimeout + 2) * 1000);
    process.kill(-own.group, "SIGCONT");
    await until(
      async () => seen(await v.events(), "connectionState").some((e) => /reconnecting/i.test(e.state)),
      "carol notices the drop",
    );
    await until(async () => (await v.call("session"))?.state === "connected", "carol back", 20_000);
    assert.equal((await v.call("session")).sid, before.sid);
    assert.deepEqual(seen(await a.events(), "participantDisconnected", ctx.carol.id), []);
    await audioPeak(a, ctx.carol.id, "microphone");
    await v.call("leave");
  } finally {
    await own.close();
  }
  await a.call("leave");
  await a.close();
});
