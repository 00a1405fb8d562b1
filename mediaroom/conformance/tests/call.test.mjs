// Calls through mediaroom with the real livekit-client in Debian's Chromium: two and three pages
// with fake devices, joined with tokens from the backend's token function.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { callSuite } from "../lib/calls.mjs";
import {
  launchOwnBrowser,
  mintToken,
  need,
  openCall,
  seen,
  signTokenForTest,
  sleep,
  until,
} from "../lib/harness.mjs";

const mediaUrl = need("LIVEKIT_URL");
const pingTimeout = Number(need("MEDIAROOM_PING_TIMEOUT"));
const resumeWindow = Number(need("MEDIAROOM_RESUME_WINDOW"));
const { ctx, joined, audioPeak, video, event } = callSuite();
// Any key text works for the tests; the app derives its own from the conversation.
const mediaKey = "5e1c0a6f2b7d4e8a9c3f1b2d4e6a8c0e5e1c0a6f2b7d4e8a9c3f1b2d4e6a8c0e";

test("the token function hands out the media-room address, the user's identity and the room", async () => {
  const token = await mintToken(ctx.alice, ctx.conversationId);
  assert.equal(token.url, mediaUrl);
  assert.equal(token.identity, ctx.alice.id);
  assert.equal(token.roomName, `conv-${ctx.conversationId}`);
});

for (const mode of [
  { name: "clear media", key: null },
  { name: "end-to-end encrypted media", key: mediaKey },
]) {
  describe(`two pages, ${mode.name}`, () => {
    let a;
    let b;

    test("both join and hear each other", async () => {
      a = await joined(ctx.alice, "alice", mode.key);
      b = await joined(ctx.bob, "bob", mode.key);
      await event(a, "participantConnected", ctx.bob.id);
      await Promise.all([a.call("mic", true), b.call("mic", true)]);
      await audioPeak(b, ctx.alice.id, "microphone");
      await audioPeak(a, ctx.bob.id, "microphone");
    });

    test("the camera arrives at 1280x720", async () => {
      await a.call("camera", true);
      const s = await video(b, a, ctx.alice.id, "camera", 1280, 720);
      assert.equal(s.codec, "video/VP9");
    });

    if (mode.key) {
      test("every track is encrypted and decrypts", async () => {
        assert.equal(await b.call("isE2EEEnabled"), true);
        const [remote] = await b.call("remotes");
        assert.ok(remote.tracks.length >= 2);
        for (const t of remote.tracks) assert.equal(t.encrypted, true, `${t.source} is not encrypted`);
        await event(b, "encryption", ctx.alice.id);
        assert.deepEqual(seen(await b.events(), "encryptionError"), []);
        assert.deepEqual(seen(await a.events(), "encryptionError"), []);
      });
    }

    test("a screen share arrives at 1920x1080 with its audio, and goes when it stops", async () => {
      await a.call("share", true, true);
      await video(b, a, ctx.alice.id, "screen_share", 1920, 1080);
      await until(
        async () => (await b.call("audioPeak", ctx.alice.id, "screen_share_audio", 1500)) > 0.01,
        "audible screen-share audio",
        20_000,
      );
      await a.call("share", false);
      await event(b, "trackUnsubscribed", ctx.alice.id, "screen_share");
      await event(b, "trackUnsubscribed", ctx.alice.id, "screen_share_audio");
    });

    test("mute and unmute are seen by the other side", async () => {
      for (const [control, source] of [
        ["camera", "camera"],
        ["mic", "microphone"],
      ]) {
        await a.call(control, false);
        await event(b, "trackMuted", ctx.alice.id, source);
        await a.call(control, true);
        await event(b, "trackUnmuted", ctx.alice.id, source);
      }
    });

    test("both are shown speaking on both pages", async () => {
      for (const p of [a, b]) {
        await until(async () => {
          const s = await p.call("speaking");
          return s[ctx.alice.id] && s[ctx.bob.id];
        }, `both speaking at ${p.name}`);
      }
    });

    test("a reliable data message arrives with its sender", async () => {
      await a.call("send", JSON.stringify({ type: "presence", muted: true, deafened: false }), "presence");
      const got = await event(b, "data", ctx.alice.id);
      assert.equal(got.reliable, true);
      assert.deepEqual(JSON.parse(got.text), { type: "presence", muted: true, deafened: false });
      assert.deepEqual(seen(await a.events(), "data"), [], "the sender got its own message back");
    });

    test("leaving takes the tracks and then the participant away", async () => {
      await a.call("leave");
      await event(b, "participantDisconnected", ctx.alice.id);
      const events = await b.events();
      const gone = events.findIndex(
        (e) => e.type === "participantDisconnected" && e.identity === ctx.alice.id,
      );
      for (const source of ["microphone", "camera"]) {
        const i = events.findIndex(
          (e) => e.type === "trackUnsubscribed" && e.identity === ctx.alice.id && e.source === source,
        );
        assert.ok(i >= 0 && i < gone, `${source} was not unsubscribed before the leave`);
      }
      await b.call("leave");
      await Promise.all([a.close(), b.close()]);
    });
  });
}

test("a third participant joining late gets every running track", async () => {
  const a = await joined(ctx.alice, "alice-3");
  const b = await joined(ctx.bob, "bob-3");
  await Promise.all([a.call("mic", true), a.call("camera", true), b.call("mic", true)]);
  await a.call("share", true, true);
  await event(b, "trackSubscribed", ctx.alice.id, "screen_share");
  const c = await joined(ctx.carol, "carol-3");
  for (const [identity, source] of [
    [ctx.alice.id, "microphone"],
    [ctx.alice.id, "camera"],
    [ctx.alice.id, "screen_share"],
    [ctx.alice.id, "screen_share_audio"],
    [ctx.bob.id, "microphone"],
  ]) {
    await event(c, "trackSubscribed", identity, source);
  }
  await video(c, a, ctx.alice.id, "camera", 1280, 720);
  await audioPeak(c, ctx.bob.id, "microphone");
  // The others see the newcomer too.
  await event(a, "participantConnected", ctx.carol.id);
  await event(b, "participantConnected", ctx.carol.id);
  await Promise.all([a.call("leave"), b.call("leave"), c.call("leave")]);
  await Promise.all([a.close(), b.close(), c.close()]);
});

describe("a participant that vanishes is gone for the others once the ping timeout and the resume window passed", () => {
  for (const [how, signal] of [
    ["killed", "SIGKILL"],
    ["frozen", "SIGSTOP"],
  ]) {
    test(how, async () => {
      const a = await joined(ctx.alice, `alice-${how}`);
      const own = await launchOwnBrowser();
      const group = own.group;
      try {
        const v = await joined(ctx.carol, `carol-${how}`, null, own.browser);
        await v.call("mic", true);
        await event(a, "trackSubscribed", ctx.carol.id, "microphone");
        ctx.opened.splice(ctx.opened.indexOf(v), 1);
        const started = Date.now();
        process.kill(-group, signal);
        const bound = (pingTimeout + resumeWindow + 3) * 1000;
        await until(
          async () => seen(await a.events(), "participantDisconnected", ctx.carol.id)[0],
          `carol gone after ${how}`,
          bound + 1000,
        );
        const took = Date.now() - started;
        assert.ok(took <= bound, `took ${took} ms`);
      } finally {
        await own.close();
      }
      await a.call("leave");
      await a.close();
    });
  }
});

test("a bad token is refused and nothing joins", async () => {
  const a = await joined(ctx.alice, "alice-bad");
  const good = await mintToken(ctx.bob, ctx.conversationId);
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
  const b = await openCall(ctx.browser, ctx.page.url, "bob-bad");
  ctx.opened.push(b);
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
