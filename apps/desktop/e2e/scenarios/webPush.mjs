// Web push end to end: the browser build subscribes and stores the subscription for its device;
// a message from another user makes the backend's push sender send the loopback push service a
// push that decrypts with the subscription's keys and carries no message text; the service worker
// shows it (delivered through the DevTools protocol, as Chromium reaches no push service here);
// a subscription the push service calls gone is removed. E2E_PUSH_PORT names the push service.
import { createDecipheriv, createECDH, hkdfSync, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { assert, env, eventually, newMember, scenario } from "../harness.mjs";
import { befriend } from "./conversations.mjs";
import { asUser, sendMessage } from "./people.mjs";

/** The push service: records what arrives, answers 201 or, when told, 410. */
async function startPushService(port) {
  const service = { received: [], answer: 201 };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      service.received.push({ path: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      res.writeHead(service.answer).end();
    });
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  service.close = () => server.close();
  return service;
}

/** The user agent's decryption of a push (one aes128gcm record). */
function decryptPush(body, keys, authSecret) {
  const salt = body.subarray(0, 16);
  const idlen = body[20];
  const serverKey = body.subarray(21, 21 + idlen);
  const record = body.subarray(21 + idlen);
  const info = Buffer.concat([Buffer.from("WebPush: info\0"), keys.getPublicKey(), serverKey]);
  const ikm = Buffer.from(hkdfSync("sha256", keys.computeSecret(serverKey), authSecret, info, 32));
  const derive = (label, n) => Buffer.from(hkdfSync("sha256", ikm, salt, Buffer.from(label), n));
  const decipher = createDecipheriv(
    "aes-128-gcm",
    derive("Content-Encoding: aes128gcm\0", 16),
    derive("Content-Encoding: nonce\0", 12),
  );
  decipher.setAuthTag(record.subarray(record.length - 16));
  const plain = Buffer.concat([decipher.update(record.subarray(0, record.length - 16)), decipher.final()]);
  let end = plain.length - 1;
  while (end > 0 && plain[end] === 0) end--;
  assert(plain[end] === 2, "the record has no delimiter");
  return plain.subarray(0, end).toString("utf8");
}

// The page's side of the browser's push service client, which offline Chromium cannot reach.
function pushManagerStandIn(sub) {
  let current = null;
  const made = {
    endpoint: sub.endpoint,
    expirationTime: null,
    options: { userVisibleOnly: true },
    toJSON: () => ({
      endpoint: sub.endpoint,
      expirationTime: null,
      keys: { p256dh: sub.p256dh, auth: sub.auth },
    }),
    unsubscribe: async () => true,
  };
  PushManager.prototype.getSubscription = async () => current;
  PushManager.prototype.subscribe = async () => (current = made);
}

export default () =>
  scenario("web push", async (step, open) => {
    const port = Number(process.env.E2E_PUSH_PORT);
    assert(port, "E2E_PUSH_PORT is not set");
    const service = await startPushService(port);
    const keys = createECDH("prime256v1");
    keys.generateKeys();
    const authSecret = randomBytes(16);
    const sub = {
      endpoint: `http://127.0.0.1:${port}/push/device`,
      p256dh: keys.getPublicKey("base64url"),
      auth: authSecret.toString("base64url"),
    };
    let reader, writer, dmId, payload;

    try {
      await step("a browser subscribes on device set-up and stores it for its device", async () => {
        reader = await newMember(async () => {
          const page = await open();
          await page.context().grantPermissions(["notifications"], { origin: env.baseUrl });
          await page.context().addInitScript(pushManagerStandIn, sub);
          return page;
        }, "pr");
        writer = await newMember(open, "pw");
        const rows = await eventually("the stored subscription", async () => {
          const { data } = await asUser(reader, (client) =>
            client.from("push_tokens").select("device_id, platform, token"),
          );
          return data?.length ? data : null;
        });
        assert(
          rows.length === 1 && rows[0].device_id === reader.deviceId && rows[0].platform === "web",
          JSON.stringify(rows),
        );
        assert(
          JSON.parse(rows[0].token).keys.p256dh === sub.p256dh,
          "the subscription's keys were not stored",
        );
        await befriend(reader, writer);
        dmId = (
          await asUser(writer, (client, id) => client.rpc("create_dm", { target_user_id: id }), reader.userId)
        ).data;
      });

      await step(
        "a message sends the subscription a push that decrypts with its keys and holds no text",
        async () => {
          // The writer's page wakes the push sender when it sees its own message arrive.
          await sendMessage(writer, dmId);
          const got = await eventually("a push", async () => service.received[0], 20_000);
          assert(got.path === "/push/device", got.path);
          assert(
            got.headers["content-encoding"] === "aes128gcm",
            `encoding ${got.headers["content-encoding"]}`,
          );
          assert(
            /^vapid t=[\w-]+\.[\w-]+\.[\w-]+, k=[\w-]{87}$/.test(got.headers.authorization ?? ""),
            "no VAPID identification",
          );
          payload = decryptPush(got.body, keys, authSecret);
          const expected = { title: "New message", conversationId: dmId, kind: "message" };
          assert(payload === JSON.stringify(expected), `payload ${payload}`);
        },
      );

      await step("the service worker shows it, one notification per conversation", async () => {
        const cdp = await reader.page.context().newCDPSession(reader.page);
        const registrations = [];
        cdp.on("ServiceWorker.workerRegistrationUpdated", (e) => registrations.push(...e.registrations));
        await cdp.send("ServiceWorker.enable");
        const registration = await eventually("the service worker", async () =>
          registrations.find((r) => r.scopeURL === `${env.baseUrl}/` && !r.isDeleted),
        );
        for (let i = 0; i < 2; i++) {
          await cdp.send("ServiceWorker.deliverPushMessage", {
            origin: env.baseUrl,
            registrationId: registration.registrationId,
            data: payload,
          });
        }
        const shown = await eventually("the notification", async () => {
          const list = await reader.page.evaluate(async () =>
            (await (await navigator.serviceWorker.ready).getNotifications()).map((n) => ({
              title: n.title,
              tag: n.tag,
              body: n.body,
            })),
          );
          return list.length ? list : null;
        });
        const expected = [{ title: "New message", tag: dmId, body: "" }];
        assert(JSON.stringify(shown) === JSON.stringify(expected), `notifications ${JSON.stringify(shown)}`);
      });

      await step("a subscription the push service calls gone is removed", async () => {
        service.answer = 410;
        service.received.length = 0;
        await sendMessage(writer, dmId);
        await eventually("the push", async () => service.received[0], 20_000);
        await eventually("the subscription to go", async () => {
          const { data } = await asUser(reader, (client) => client.from("push_tokens").select("device_id"));
          return data?.length === 0;
        });
      });
    } finally {
      service.close();
    }
  });
