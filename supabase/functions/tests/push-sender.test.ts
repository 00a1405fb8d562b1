// push-sender: the message encryption and VAPID tokens checked by an independent decryption
// (Web Crypto's own HKDF), and the handler against the loopback stand-in of the backend and a
// loopback push service.
import { base64url } from "../_shared/jwt.ts";
import { createHandler, parseSubscription, type PushTarget, senderSettings } from "../push-sender/handler.ts";
import {
  type Bytes,
  encryptPayload,
  fromBase64url,
  importVapidKeys,
  vapidAuthorization,
} from "../push-sender/webpush.ts";
import { assert, assertEquals, assertRejects } from "./assert.ts";
import { startStandIn } from "./standin.ts";

const encoder = new TextEncoder();

async function p256(usage: "ECDH" | "ECDSA") {
  const pair = await crypto.subtle.generateKey(
    { name: usage, namedCurve: "P-256" },
    true,
    usage === "ECDH" ? ["deriveBits"] : ["sign", "verify"],
  );
  const publicKey = new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey)) as Bytes;
  const jwk = await crypto.subtle.exportKey("jwk", pair.privateKey);
  return { pair, publicKey, d: jwk.d! };
}

// A browser's side of a subscription.
async function subscriber() {
  const { pair, publicKey } = await p256("ECDH");
  const auth = crypto.getRandomValues(new Uint8Array(16)) as Bytes;
  return { pair, p256dh: publicKey, auth };
}

async function hkdf(salt: Bytes, ikm: Bytes, info: string | Bytes, bits: number): Promise<Bytes> {
  const key = await crypto.subtle.importKey("raw", ikm, "HKDF", false, ["deriveBits"]);
  const infoBytes = typeof info === "string" ? encoder.encode(info) : info;
  return new Uint8Array(
    await crypto.subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt, info: infoBytes }, key, bits),
  ) as Bytes;
}

// The user agent's decryption, written from the standard independently of the sender's code.
async function decrypt(body: Bytes, ua: Awaited<ReturnType<typeof subscriber>>): Promise<string> {
  const salt = body.slice(0, 16);
  const rs = new DataView(body.buffer, body.byteOffset).getUint32(16);
  const idlen = body[20];
  const serverPublic = body.slice(21, 21 + idlen);
  const record = body.slice(21 + idlen);
  assertEquals([rs, idlen], [4096, 65], "header");
  const server = await crypto.subtle.importKey(
    "raw",
    serverPublic,
    { name: "ECDH", namedCurve: "P-256" },
    false,
    [],
  );
  const shared = new Uint8Array(
    await crypto.subtle.deriveBits({ name: "ECDH", public: server }, ua.pair.privateKey, 256),
  ) as Bytes;
  const info = new Uint8Array([...encoder.encode("WebPush: info\0"), ...ua.p256dh, ...serverPublic]) as Bytes;
  const ikm = await hkdf(ua.auth, shared, info, 256);
  const cek = await hkdf(salt, ikm, "Content-Encoding: aes128gcm\0", 128);
  const nonce = await hkdf(salt, ikm, "Content-Encoding: nonce\0", 96);
  const key = await crypto.subtle.importKey("raw", cek, "AES-GCM", false, ["decrypt"]);
  const padded = new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: nonce }, key, record));
  let end = padded.length - 1;
  while (end > 0 && padded[end] === 0) end--;
  assertEquals(padded[end], 2, "the last record's delimiter");
  return new TextDecoder().decode(padded.slice(0, end));
}

function jwtParts(token: string) {
  const [h, p, s] = token.split(".");
  const decode = (part: string) => JSON.parse(new TextDecoder().decode(fromBase64url(part)));
  return { header: decode(h), claims: decode(p), input: `${h}.${p}`, signature: fromBase64url(s) };
}

Deno.test("web push encryption", async (t) => {
  const ua = await subscriber();
  await t.step("a payload decrypts with the subscription's keys, and only with them", async () => {
    const body = await encryptPayload(
      encoder.encode('{"title":"Neue Nachricht"}') as Bytes,
      ua.p256dh,
      ua.auth,
    );
    assertEquals(await decrypt(body, ua), '{"title":"Neue Nachricht"}');
    const other = await subscriber();
    await assertRejects(
      () => decrypt(body, { ...ua, auth: other.auth }),
      undefined,
      undefined,
      "another secret",
    );
    const tampered = body.slice();
    tampered[tampered.length - 1] ^= 1;
    await assertRejects(() => decrypt(tampered, ua), undefined, undefined, "a changed byte");
  });
  await t.step("every message has its own salt and server key", async () => {
    const a = await encryptPayload(encoder.encode("x") as Bytes, ua.p256dh, ua.auth);
    const b = await encryptPayload(encoder.encode("x") as Bytes, ua.p256dh, ua.auth);
    assert(base64url(a.slice(0, 86)) !== base64url(b.slice(0, 86)));
  });
  await t.step("refuses keys and payloads it cannot use", async () => {
    for (
      const [name, call] of [
        [
          "a compressed key",
          () => encryptPayload(new Uint8Array(1) as Bytes, ua.p256dh.slice(0, 33), ua.auth),
        ],
        ["a short secret", () => encryptPayload(new Uint8Array(1) as Bytes, ua.p256dh, ua.auth.slice(0, 8))],
        [
          "a payload over one record",
          () => encryptPayload(new Uint8Array(4080) as Bytes, ua.p256dh, ua.auth),
        ],
      ] as const
    ) {
      await assertRejects(call, Error, undefined, name);
    }
  });
});

Deno.test("VAPID", async (t) => {
  const server = await p256("ECDSA");
  const keys = await importVapidKeys(base64url(server.publicKey), server.d, "mailto:ops@example.org");
  await t.step("the token names the push service's origin, expires within a day and verifies", async () => {
    const now = 1_800_000_000_000;
    const header = await vapidAuthorization(new URL("https://push.example.net:8443/send/abc?x=1"), keys, now);
    const match = /^vapid t=([^,]+), k=([A-Za-z0-9_-]+)$/.exec(header);
    assert(match, header);
    assertEquals(match[2], base64url(server.publicKey));
    const { header: h, claims, input, signature } = jwtParts(match[1]);
    assertEquals(h, { typ: "JWT", alg: "ES256" });
    assertEquals(claims, {
      aud: "https://push.example.net:8443",
      exp: now / 1000 + 12 * 3600,
      sub: "mailto:ops@example.org",
    });
    assert(
      await crypto.subtle.verify(
        { name: "ECDSA", hash: "SHA-256" },
        server.pair.publicKey,
        signature,
        encoder.encode(input),
      ),
      "signature",
    );
  });
  await t.step("refuses key settings that cannot work", async () => {
    const other = await p256("ECDSA");
    for (
      const [name, pub, priv, subject] of [
        ["a private key of another pair", base64url(server.publicKey), other.d, "mailto:a@b.c"],
        ["a short public key", base64url(server.publicKey.slice(0, 33)), server.d, "mailto:a@b.c"],
        ["a short private key", base64url(server.publicKey), server.d.slice(0, 20), "mailto:a@b.c"],
        ["not base64url", "%%%", server.d, "mailto:a@b.c"],
        ["a subject that is no address", base64url(server.publicKey), server.d, "ops"],
      ]
    ) {
      await assertRejects(() => importVapidKeys(pub, priv, subject), Error, undefined, name);
    }
  });
});

Deno.test("subscriptions as stored", () => {
  const cases: [string, string][] = [
    ['{"endpoint":"https://p.example/1","keys":{"p256dh":"BAAA","auth":"AAAA"}}', "keys"],
    ['{"endpoint":"https://p.example/1","keys":{}}', "no keys"],
    ['{"endpoint":"https://p.example/1"}', "no keys"],
    ['{"endpoint":"https://p.example/1","keys":{"p256dh":"BAAA"}}', "gone"],
    ['{"endpoint":"not a url","keys":{}}', "gone"],
    ['{"keys":{}}', "gone"],
    ["{}", "gone"],
    ["nope", "gone"],
  ];
  for (const [token, expected] of cases) {
    const parsed = parseSubscription(token);
    assertEquals(parsed === null ? "gone" : parsed.keys ? "keys" : "no keys", expected, token);
  }
});

Deno.test("push-sender", async (t) => {
  const backend = startStandIn();
  backend.tokens.set("alice-token", "11111111-1111-4111-8111-111111111111");
  const server = await p256("ECDSA");
  const conv = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

  // The push service: one gone subscription, one broken, one that never answers, the rest accept.
  const received: { path: string; headers: Headers; body: Bytes }[] = [];
  let release: () => void = () => {};
  const stalled = new Promise<void>((r) => (release = r));
  const push = Deno.serve({ hostname: "127.0.0.1", port: 0, onListen() {} }, async (req) => {
    const path = new URL(req.url).pathname;
    if (path === "/stall") {
      await Promise.race([stalled, new Promise((r) => req.signal.addEventListener("abort", r))]);
      return new Response(null, { status: 201 });
    }
    received.push({ path, headers: req.headers, body: new Uint8Array(await req.arrayBuffer()) as Bytes });
    return new Response(null, { status: path === "/gone" ? 410 : path === "/broken" ? 500 : 201 });
  });
  const pushHost = `127.0.0.1:${push.addr.port}`;
  const env: Record<string, string> = {
    SUPABASE_URL: backend.url,
    SUPABASE_ANON_KEY: backend.anonKey,
    SUPABASE_SERVICE_ROLE_KEY: backend.serviceKey,
    WEB_PUSH_VAPID_PUBLIC_KEY: base64url(server.publicKey),
    WEB_PUSH_VAPID_PRIVATE_KEY: server.d,
    WEB_PUSH_SUBJECT: "mailto:ops@example.org",
    WEB_PUSH_ALLOW_HOSTS: pushHost,
  };
  const handler = createHandler(await senderSettings((n) => env[n]));
  const call = (token: string | null) =>
    handler(
      new Request("http://127.0.0.1/functions/v1/push-sender", {
        method: "POST",
        headers: token ? { Authorization: `Bearer ${token}` } : {},
        body: "{}",
      }),
    );
  const ua = await subscriber();
  const token = (path: string, keys = true) =>
    JSON.stringify({
      endpoint: `http://${pushHost}${path}`,
      keys: keys ? { p256dh: base64url(ua.p256dh), auth: base64url(ua.auth) } : {},
    });
  const target = (device: string, tok: string, locale = "de"): PushTarget => ({
    conversation_id: conv,
    device_id: device,
    token: tok,
    locale,
  });

  try {
    await t.step("refuses callers without a session, and a missing configuration", async () => {
      assertEquals((await call(null)).status, 401);
      assertEquals((await call("stolen")).status, 401);
      const unconfigured = createHandler(
        await senderSettings((n) => (n.startsWith("WEB_PUSH") ? undefined : env[n])),
      );
      assertEquals((await unconfigured(new Request("http://x/", { method: "POST" }))).status, 500);
      assertEquals(backend.pushClaims.length, 0, "nothing claimed");
    });

    await t.step("sends each target, forgets gone subscriptions, and reports the counts", async () => {
      backend.pushClaims.push({
        jobs: 3,
        targets: [
          target("d-de", token("/de")),
          target("d-en", token("/en"), "en"),
          target("d-gone", token("/gone")),
          target("d-broken", token("/broken")),
          target("d-nokeys", token("/nokeys", false)),
          target("d-bad", "{}"),
        ],
      });
      const res = await call("alice-token");
      assertEquals(await res.json(), { sent: 3, removed: 2, failed: 1 });
      assertEquals(backend.removedPushTokens.map((r) => r.p_device_id).sort(), ["d-bad", "d-gone"]);

      const byPath = new Map(received.map((r) => [r.path, r]));
      for (const [path, title] of [["/de", "Neue Nachricht"], ["/en", "New message"]]) {
        const got = byPath.get(path)!;
        assertEquals(got.headers.get("content-encoding"), "aes128gcm");
        assertEquals(got.headers.get("ttl"), "86400");
        const payload = JSON.parse(await decrypt(got.body, ua));
        // Only the generic title and the conversation: the server has no message text.
        assertEquals(payload, { title, conversationId: conv, kind: "message" });
        const vapid = /^vapid t=([^,]+), k=/.exec(got.headers.get("authorization") ?? "");
        assert(vapid, "VAPID authorization");
        assertEquals(jwtParts(vapid[1]).claims.aud, `http://${pushHost}`);
      }
      const bare = byPath.get("/nokeys")!;
      assertEquals([bare.body.length, bare.headers.get("content-encoding")], [0, null]);
    });

    await t.step("the service key wakes it too, and a full batch is followed by another claim", async () => {
      received.length = 0;
      backend.pushClaims.push({ jobs: 100, targets: [target("d1", token("/a"))] });
      backend.pushClaims.push({ jobs: 4, targets: [target("d2", token("/b"))] });
      backend.pushClaims.push({ jobs: 1, targets: [target("d3", token("/c"))] });
      assertEquals(await (await call(backend.serviceKey)).json(), { sent: 2, removed: 0, failed: 0 });
      assertEquals(received.map((r) => r.path), ["/a", "/b"]);
      assertEquals(backend.pushClaims.length, 1, "the third batch waits for the next wake-up");
      backend.pushClaims.length = 0;
    });

    await t.step("never sends to a push service on a private address or over plain HTTP", async () => {
      received.length = 0;
      backend.pushClaims.push({
        jobs: 3,
        targets: [
          target("p1", JSON.stringify({ endpoint: "http://push.example.org/x", keys: {} })),
          target("p2", JSON.stringify({ endpoint: "https://10.0.0.7/x", keys: {} })),
          target("p3", JSON.stringify({ endpoint: `https://127.0.0.1:${push.addr.port + 1}/x`, keys: {} })),
        ],
      });
      assertEquals(await (await call("alice-token")).json(), { sent: 0, removed: 0, failed: 3 });
      assertEquals(received.length, 0);
    });
    await t.step("the budget holds inside each send, however many push services stall", async () => {
      const tight = createHandler(
        await senderSettings((n) =>
          n === "WEB_PUSH_BUDGET_MS" ? "1000" : n === "WEB_PUSH_SEND_TIMEOUT_MS" ? "5000" : env[n]
        ),
      );
      // One user's 40 subscriptions, all on a service that never answers.
      backend.pushClaims.push({
        jobs: 1,
        targets: Array.from({ length: 40 }, (_, i) => target(`s${i}`, token("/stall"))),
      });
      const started = Date.now();
      const res = await tight(
        new Request("http://127.0.0.1/functions/v1/push-sender", {
          method: "POST",
          headers: { Authorization: "Bearer alice-token" },
        }),
      );
      assertEquals(await res.json(), { sent: 0, removed: 0, failed: 40 });
      const took = Date.now() - started;
      assert(took < 3000, `a wake-up with a budget of 1 s took ${took} ms`);
    });
  } finally {
    release();
    await push.shutdown();
    await backend.close();
  }
});
