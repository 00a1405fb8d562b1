// Calls through mediaroom with the real livekit-client in Debian's Chromium: two and three pages
// with fake devices, joined with tokens from the backend's token function.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  launchBrowser,
  launchOwnBrowser,
  mintToken,
  need,
  newConversation,
  newUser,
  openCall,
  seen,
  servePage,
  signTokenForTest,
  sleep,
  until,
} from "../lib/harness.mjs";

const mediaUrl = need("LIVEKIT_URL");
const pingTimeout = Number(need("MEDIAROOM_PING_TIMEOUT"));
// Any key text works for the tests; the app derives its own from the conversation.
const mediaKey = "5e1c0a6f2b7d4e8a9c3f1b2d4e6a8c0e5e1c0a6f2b7d4e8a9c3f1b2d4e6a8c0e";

let page;
let browser;
let alice;
let bob;
let carol;
let conversationId;
const opened = [];

before(async () => {
  [alice, bob, carol] = await Promise.all([newUser("alice"), newUser("bob"), newUser("carol")]);
  conversationId = newConversation([alice, bob, carol]);
  page = await servePage();
  browser = await launchBrowser();
});

after(async () => {
  for (const p of opened) await p.close();
  await browser?.close();
  await page?.close();
  const errors = opened.flatMap((p) => p.errors);
  assert.deepEqual(errors, [], "uncaught errors in the call pages");
  if (process.env.DEBUG_HANDLES) console.log(process.getActiveResourcesInfo());
});

/** Opens a page and joins the conversation's room with a fresh token from the token function. */
async function joined(user, name, key = null, where = browser) {
  const token = await mintToken(user, conversationId);
  const p = await openCall(where, page.url, name);
  opened.push(p);
  const result = await p.call("join", token.url, token.token, key);
  assert.equal(result.identity, user.id);
  return p;
}

const audioPeak = (p, identity, source) =>
  until(
    async () => {
      const peak = await p.call("audioPeak", identity, source, 1500);
      return peak > 0.05 ? peak : 0;
    },
    `audible ${source} of ${identity} at ${p.name}`,
    20_000,
  );

/**
 * Waits until p decodes the sender's video at width x height. On a loaded machine the sender's
 * encoder may hold its top layer below that (it says why); then the receiver must get the size
 * that layer has, which is all a media room can forward.
 */
async function video(p, sender, identity, source, width, height) {
  let last = null;
  try {
    return await until(
      async () => {
        const [got, sent] = await Promise.all([
          p.call("videoStats", identity, source),
          sender.call("sentVideo", source),
        ]);
        last = { got, sent };
        if (!got || got.framesDecoded === 0) return null;
        const held = sent && sent.limitation !== "none" && sent.width > 0 && sent.width < width;
        const [w, h] = held ? [sent.width, sent.height] : [width, height];
        return got.width === w && got.height === h ? got : null;
      },
      `${width}x${height} ${source} of ${identity} at ${p.name}`,
      25_000,
      500,
    );
  } catch (err) {
    throw new Error(`${err.message}; last decoded and sent: ${JSON.stringify(last)}`, { cause: err });
  }
}

const event = (p, type, identity, source, what = `${type} of ${identity} ${source ?? ""} at ${p.name}`) =>
  until(async () => seen(await p.events(), type, identity, source)[0], what, 15_000);

test("the token function hands out the media-room address, the user's identity and the room", async () => {
  const token = await mintToken(alice, conversationId);
  assert.equal(token.url, mediaUrl);
  assert.equal(token.identity, alice.id);
  assert.equal(token.roomName, `conv-${conversationId}`);
});

for (const mode of [
  { name: "clear media", key: null },
  { name: "end-to-end encrypted media", key: mediaKey },
]) {
  describe(`two pages, ${mode.name}`, () => {
    let a;
    let b;

    test("both join and hear each other", async () => {
      a = await joined(alice, "alice", mode.key);
      b = await joined(bob, "bob", mode.key);
      await event(a, "participantConnected", bob.id);
      await Promise.all([a.call("mic", true), b.call("mic", true)]);
      await audioPeak(b, alice.id, "microphone");
      await audioPeak(a, bob.id, "microphone");
    });

    test("the camera arrives at 1280x720", async () => {
      await a.call("camera", true);
      const s = await video(b, a, alice.id, "camera", 1280, 720);
      assert.equal(s.codec, "video/VP9");
    });

    if (mode.key) {
      test("every track is encrypted and decrypts", async () => {
        assert.equal(await b.call("isE2EEEnabled"), true);
        const [remote] = await b.call("remotes");
        assert.ok(remote.tracks.length >= 2);
        for (const t of remote.tracks) assert.equal(t.encrypted, true, `${t.source} is not encrypted`);
        await event(b, "encryption", alice.id);
        assert.deepEqual(seen(await b.events(), "encryptionError"), []);
        assert.deepEqual(seen(await a.events(), "encryptionError"), []);
      });
    }

    test("a screen share arrives at 1920x1080 with its audio, and goes when it stops", async () => {
      await a.call("share", true, true);
      await video(b, a, alice.id, "screen_share", 1920, 1080);
      await until(
        async () => (await b.call("audioPeak", alice.id, "screen_share_audio", 1500)) > 0.01,
        "audible screen-share audio",
        20_000,
      );
      await a.call("share", false);
      await event(b, "trackUnsubscribed", alice.id, "screen_share");
      await event(b, "trackUnsubscribed", alice.id, "screen_share_audio");
    });

    test("mute and unmute are seen by the other side", async () => {
      for (const [control, source] of [
        ["camera", "camera"],
        ["mic", "microphone"],
      ]) {
        await a.call(control, false);
        await event(b, "trackMuted", alice.id, source);
        await a.call(control, true);
        await event(b, "trackUnmuted", alice.id, source);
      }
    });

    test("both are shown speaking on both pages", async () => {
      for (const p of [a, b]) {
        await until(async () => {
          const s = await p.call("speaking");
          return s[alice.id] && s[bob.id];
        }, `both speaking at ${p.name}`);
      }
    });

    test("a reliable data message arrives with its sender", async () => {
      await a.call("send", JSON.stringify({ type: "presence", muted: true, deafened: false }), "presence");
      const got = await event(b, "data", alice.id);
      assert.equal(got.reliable, true);
      assert.deepEqual(JSON.parse(got.text), { type: "presence", muted: true, deafened: false });
      assert.deepEqual(seen(await a.events(), "data"), [], "the sender got its own message back");
    });

    test("leaving takes the tracks and then the participant away", async () => {
      await a.call("leave");
      await event(b, "participantDisconnected", alice.id);
      const events = await b.events();
      const gone = events.findIndex((e) => e.type === "participantDisconnected" && e.identity === alice.id);
      for (const source of ["microphone", "camera"]) {
        const i = events.findIndex(
          (e) => e.type === "trackUnsubscribed" && e.identity === alice.id && e.source === source,
        );
        assert.ok(i >= 0 && i < gone, `${source} was not unsubscribed before the leave`);
      }
      await b.call("leave");
      await Promise.all([a.close(), b.close()]);
    });
  });
}

test("a third participant joining late gets every running track", async () => {
  const a = await joined(alice, "alice-3");
  const b = await joined(bob, "bob-3");
  await Promise.all([a.call("mic", true), a.call("camera", true), b.call("mic", true)]);
  await a.call("share", true, true);
  await event(b, "trackSubscribed", alice.id, "screen_share");
  const c = await joined(carol, "carol-3");
  for (const [identity, source] of [
    [alice.id, "microphone"],
    [alice.id, "camera"],
    [alice.id, "screen_share"],
    [alice.id, "screen_share_audio"],
    [bob.id, "microphone"],
  ]) {
    await event(c, "trackSubscribed", identity, source);
  }
  await video(c, a, alice.id, "camera", 1280, 720);
  await audioPeak(c, bob.id, "microphone");
  // The others see the newcomer too.
  await event(a, "participantConnected", carol.id);
  await event(b, "participantConnected", carol.id);
  await Promise.all([a.call("leave"), b.call("leave"), c.call("leave")]);
  await Promise.all([a.close(), b.close(), c.close()]);
});

describe("a participant that vanishes is gone for the others within the ping timeout", () => {
  for (const [how, signal] of [
    ["killed", "SIGKILL"],
    ["frozen", "SIGSTOP"],
  ]) {
    test(how, async () => {
      const a = await joined(alice, `alice-${how}`);
      const own = await launchOwnBrowser();
      const group = own.group;
      try {
        const v = await joined(carol, `carol-${how}`, null, own.browser);
        await v.call("mic", true);
        await event(a, "trackSubscribed", carol.id, "microphone");
        opened.splice(opened.indexOf(v), 1);
        const started = Date.now();
        process.kill(-group, signal);
        await until(
          async () => seen(await a.events(), "participantDisconnected", carol.id)[0],
          `carol gone after ${how}`,
          (pingTimeout + 3) * 1000,
        );
        const took = Date.now() - started;
        assert.ok(took <= (pingTimeout + 2) * 1000, `took ${took} ms`);
      } finally {
        await own.close();
      }
      await a.call("leave");
      await a.close();
    });
  }
});

test("a bad token is refused and nothing joins", async () => {
  const a = await joined(alice, "alice-bad");
  const good = await mintToken(bob, conversationId);
  const [, payload] = good.token.split(".");
  const claims = JSON.parse(Buffer.from(payload, "base64url").toString());
  const now = Math.floor(Date.now() / 1000);
  const cases = [
    [
      "another secret",
      { ...claims },
      "a-different-secret-of-thirty-two-characters",
      /invalid token signature/,
    ],
    ["expired", { ...claims, nbf: now - 7200, exp: now - 3600 }, null, /token expired/],
    ["not valid yet", { ...claims, nbf: now + 3600, exp: now + 7200 }, null, /token not valid yet/],
    ["another key", { ...claims, iss: "someone-else" }, null, /another key/],
    ["no join grant", { ...claims, video: { ...claims.video, roomJoin: false } }, null, /no room join grant/],
  ];
  const b = await openCall(browser, page.url, "bob-bad");
  opened.push(b);
  for (const [name, c, secret, message] of cases) {
    // Tokens this test signs with the real secret come from the function's own signature.
    const token = secret ? await signTokenForTest(c, secret) : await resign(c);
    const error = await b.page.evaluate(
      ([url, t]) =>
        window.call.join(url, t, null).then(
          () => "joined",
          (e) => `${e.message} (${e.status ?? ""})`,
        ),
      [good.url, token],
    );
    assert.match(error, message, name);
    assert.match(error, /\(401\)/, name);
  }
  await sleep(500);
  assert.deepEqual(seen(await a.events(), "participantConnected"), [], "a refused token joined");
  await a.call("leave");
  await Promise.all([a.close(), b.close()]);
});

/** Re-signs changed claims with the shared secret, which the test suite is given. */
function resign(claims) {
  return signTokenForTest(claims, need("LIVEKIT_API_SECRET"));
}
