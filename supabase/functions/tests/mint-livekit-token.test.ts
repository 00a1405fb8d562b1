// mint-livekit-token against the loopback stand-in of the backend.
import { createHandler, mintSettings } from "../mint-livekit-token/handler.ts";
import { base64url, hmacSha256 } from "../_shared/jwt.ts";
import { startStandIn } from "./standin.ts";
import { assert, assertEquals } from "./assert.ts";

const alice = "11111111-1111-4111-8111-111111111111";
const bob = "22222222-2222-4222-8222-222222222222";
const carol = "33333333-3333-4333-8333-333333333333";
const pendingUser = "44444444-4444-4444-8444-444444444444";
const conv = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

function decodePart(part: string): Record<string, unknown> {
  const b64 = part.replace(/-/g, "+").replace(/_/g, "/");
  return JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))));
}

Deno.test("mint-livekit-token", async (t) => {
  const backend = startStandIn();
  backend.tokens.set("alice-token", alice);
  backend.tokens.set("bob-token", bob);
  backend.tokens.set("carol-token", carol);
  backend.tokens.set("pending-token", pendingUser);
  backend.members.push({ conversation_id: conv, user_id: alice, accepted: true });
  backend.members.push({ conversation_id: conv, user_id: bob, accepted: true });
  backend.members.push({ conversation_id: conv, user_id: pendingUser, accepted: false });
  backend.profiles.push({ user_id: alice, display_name: "Alice", username: "alice" });
  const env: Record<string, string> = {
    SUPABASE_URL: backend.url,
    SUPABASE_ANON_KEY: backend.anonKey,
    LIVEKIT_API_KEY: "devkey",
    LIVEKIT_API_SECRET: "a-secret-of-the-media-server",
    LIVEKIT_URL: "ws://127.0.0.1:7880",
  };
  let now = 1_800_000_000_000;
  const handler = createHandler(mintSettings((n) => env[n]), () => now);
  const call = (token: string | null, body: unknown, method = "POST") =>
    handler(
      new Request("http://127.0.0.1/functions/v1/mint-livekit-token", {
        method,
        headers: token ? { Authorization: `Bearer ${token}`, "Content-Type": "application/json" } : {},
        body: method === "POST" ? JSON.stringify(body) : undefined,
      }),
    );

  try {
    await t.step("a member gets a signed token for the conversation's room", async () => {
      const res = await call("alice-token", { conversationId: conv });
      assertEquals(res.status, 200);
      assertEquals(res.headers.get("access-control-allow-origin"), "*");
      const body = await res.json();
      assertEquals(body.identity, alice);
      assertEquals(body.roomName, `conv-${conv}`);
      assertEquals(body.url, "ws://127.0.0.1:7880");
      const [header, payload, signature] = body.token.split(".");
      assertEquals(decodePart(header).alg, "HS256");
      assertEquals(
        signature,
        base64url(await hmacSha256(env.LIVEKIT_API_SECRET, `${header}.${payload}`)),
        "signature",
      );
      const claims = decodePart(payload);
      assertEquals(claims.iss, "devkey");
      assertEquals(claims.sub, alice);
      assertEquals(claims.name, "Alice");
      assertEquals(claims.nbf, now / 1000);
      // Short-lived: a member who is removed or banned is out once it runs out.
      assertEquals(claims.exp, now / 1000 + 600);
      const video = claims.video as Record<string, unknown>;
      assertEquals([video.roomJoin, video.room, video.canPublish, video.canSubscribe, video.canPublishData], [
        true,
        `conv-${conv}`,
        true,
        true,
        true,
      ]);
      // The membership was checked with the caller's own token, not a server key.
      assert(
        backend.requests.some((r) =>
          r.path.startsWith("/rest/v1/conversation_members") && r.bearer === "alice-token"
        ),
      );
    });

    const refusals: Array<[string, string | null, unknown, number, string]> = [
      ["no token", null, { conversationId: conv }, 401, "ERR_NOT_AUTH"],
      ["an unknown token", "forged", { conversationId: conv }, 401, "ERR_NOT_AUTH"],
      ["the anonymous key", "anon-key", { conversationId: conv }, 401, "ERR_NOT_AUTH"],
      ["a non-member", "carol-token", { conversationId: conv }, 403, "ERR_NOT_MEMBER"],
      ["a member that has not accepted", "pending-token", { conversationId: conv }, 403, "ERR_NOT_MEMBER"],
      ["no conversation id", "alice-token", {}, 400, "ERR_BAD_REQUEST"],
      [
        "a filter smuggled into the id",
        "alice-token",
        { conversationId: `${conv}&user_id=eq.${alice}` },
        400,
        "ERR_BAD_REQUEST",
      ],
      ["a body that is no object", "alice-token", [conv], 400, "ERR_BAD_REQUEST"],
    ];
    for (const [name, token, body, status, code] of refusals) {
      await t.step(`refused: ${name}`, async () => {
        const res = await call(token, body);
        assertEquals(res.status, status, name);
        assertEquals((await res.json()).error, code, name);
      });
    }

    await t.step("a user gets a bounded number of tokens a minute; others are not held up", async () => {
      // Far from the earlier steps' tokens, so this minute starts empty.
      now += 3_600_000;
      const statuses: number[] = [];
      for (let i = 0; i < 21; i++) {
        const res = await call("alice-token", { conversationId: conv });
        statuses.push(res.status);
        if (res.status === 429) {
          assertEquals((await res.json()).error, "ERR_RATE_LIMITED");
          assert(Number(res.headers.get("retry-after")) >= 1, "retry-after");
        } else await res.body?.cancel();
      }
      assertEquals(statuses, [...Array(20).fill(200), 429]);
      const other = await call("bob-token", { conversationId: conv });
      assertEquals(other.status, 200, "another user");
      await other.body?.cancel();
      now += 61_000;
      const later = await call("alice-token", { conversationId: conv });
      assertEquals(later.status, 200, "a minute later");
      await later.body?.cancel();
    });

    await t.step("preflight and methods", async () => {
      const pre = await call(null, null, "OPTIONS");
      assertEquals(pre.status, 200);
      assert((pre.headers.get("access-control-allow-headers") ?? "").includes("authorization"));
      await pre.body?.cancel();
      const get = await call("alice-token", null, "GET");
      assertEquals(get.status, 405);
      await get.body?.cancel();
    });

    await t.step("missing media-server settings are refused, not guessed", async () => {
      const unconfigured = createHandler(mintSettings((n) => (n.startsWith("LIVEKIT") ? undefined : env[n])));
      const res = await unconfigured(new Request("http://127.0.0.1/", { method: "POST", body: "{}" }));
      assertEquals(res.status, 500);
      assertEquals((await res.json()).error, "ERR_NOT_CONFIGURED");
    });
  } finally {
    await backend.close();
  }
});
