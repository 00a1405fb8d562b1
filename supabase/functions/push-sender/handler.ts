// The push sender: claims the backend's web-push jobs and sends every subscribed device of the
// other members a generic "new message" notice with the conversation's id (the server never has
// a message's text). Any signed-in user may wake it (the page does after sending), and so may
// the service key (a scheduler or database webhook); it only ever sends what the jobs say.
// Subscriptions that the push service calls gone (404, 410) are forgotten.

import { type BackendSettings, backendSettings, bearerToken, rest, userOfToken } from "../_shared/backend.ts";
import { json, preflight, refuse } from "../_shared/http.ts";
import { intSetting } from "../_shared/settings.ts";
import { pinnedRequest } from "../_shared/pinned.ts";
import {
  checkTarget,
  dnsResolver,
  hostPort,
  parseAllowHosts,
  RefusedAddress,
  type Resolver,
} from "../_shared/target.ts";
import {
  type Bytes,
  encryptPayload,
  fromBase64url,
  importVapidKeys,
  vapidAuthorization,
  type VapidKeys,
} from "./webpush.ts";

export interface SenderSettings {
  backend: BackendSettings & { serviceRoleKey: string };
  vapid: VapidKeys;
  allowHosts: Set<string>; // WEB_PUSH_ALLOW_HOSTS: push services reachable though not public (tests)
  ttlSeconds: number; // WEB_PUSH_TTL_SECONDS: how long a push service keeps an undelivered push
  sendTimeoutMs: number; // WEB_PUSH_SEND_TIMEOUT_MS: one request to a push service
  budgetMs: number; // WEB_PUSH_BUDGET_MS: one wake-up's total time
}

export async function senderSettings(
  env: (name: string) => string | undefined,
): Promise<SenderSettings | string> {
  const backend = backendSettings(env);
  if (!backend?.serviceRoleKey) {
    return "SUPABASE_URL, SUPABASE_ANON_KEY and SUPABASE_SERVICE_ROLE_KEY are required";
  }
  const publicKey = env("WEB_PUSH_VAPID_PUBLIC_KEY");
  const privateKey = env("WEB_PUSH_VAPID_PRIVATE_KEY");
  const subject = env("WEB_PUSH_SUBJECT");
  if (!publicKey || !privateKey || !subject) {
    return "WEB_PUSH_VAPID_PUBLIC_KEY, WEB_PUSH_VAPID_PRIVATE_KEY and WEB_PUSH_SUBJECT are required";
  }
  try {
    return {
      backend: { ...backend, serviceRoleKey: backend.serviceRoleKey },
      vapid: await importVapidKeys(publicKey, privateKey, subject),
      allowHosts: parseAllowHosts(env("WEB_PUSH_ALLOW_HOSTS")),
      ttlSeconds: intSetting(env, "WEB_PUSH_TTL_SECONDS", 86400, 0, 2419200),
      sendTimeoutMs: intSetting(env, "WEB_PUSH_SEND_TIMEOUT_MS", 10000, 100, 60000),
      budgetMs: intSetting(env, "WEB_PUSH_BUDGET_MS", 20000, 1000, 120000),
    };
  } catch (e) {
    return (e as Error).message;
  }
}

/** One subscription to notify, as claim_push_jobs gives it. */
export interface PushTarget {
  conversation_id: string;
  device_id: string;
  token: string;
  locale: string | null;
}

const titles: Record<string, string> = { de: "Neue Nachricht", en: "New message" };

/** What the service worker shows: a generic title in the member's language and the conversation. */
export function pushPayload(target: PushTarget): Record<string, string> {
  return {
    title: titles[target.locale ?? ""] ?? titles.en,
    conversationId: target.conversation_id,
    kind: "message",
  };
}

interface Subscription {
  endpoint: URL;
  keys: { p256dh: Bytes; auth: Bytes } | null; // null: the browser gave none, so no payload
}

/** The stored token, or null when it can never be delivered. */
export function parseSubscription(token: string): Subscription | null {
  try {
    const parsed = JSON.parse(token) as { endpoint?: unknown; keys?: { p256dh?: unknown; auth?: unknown } };
    if (typeof parsed.endpoint !== "string") return null;
    const endpoint = new URL(parsed.endpoint);
    const { p256dh, auth } = parsed.keys ?? {};
    if (p256dh === undefined && auth === undefined) return { endpoint, keys: null };
    if (typeof p256dh !== "string" || typeof auth !== "string") return null;
    return { endpoint, keys: { p256dh: fromBase64url(p256dh), auth: fromBase64url(auth) } };
  } catch {
    return null;
  }
}

export type SendOutcome = "sent" | "gone" | "failed";

/**
 * Sends one push. Everything it waits for (the name lookup, connecting, the answer) ends at the
 * send's own time limit or at `deadline`, the wake-up's budget, whichever comes first.
 */
export async function sendPush(
  target: PushTarget,
  settings: SenderSettings,
  resolve: Resolver,
  now: () => number,
  deadline?: AbortSignal,
): Promise<SendOutcome> {
  const subscription = parseSubscription(target.token);
  if (!subscription) return "gone";
  const { endpoint, keys } = subscription;
  const timeout = AbortSignal.timeout(settings.sendTimeoutMs);
  const signal = deadline ? AbortSignal.any([timeout, deadline]) : timeout;
  try {
    // Push services are public HTTPS servers; anything else only by the allow list.
    if (endpoint.protocol !== "https:" && !settings.allowHosts.has(hostPort(endpoint))) {
      throw new RefusedAddress(`scheme ${endpoint.protocol}`);
    }
    const address = await checkTarget(endpoint, settings, resolve, signal);
    const headers: Record<string, string> = {
      Authorization: await vapidAuthorization(endpoint, settings.vapid, now()),
      TTL: String(settings.ttlSeconds),
      Urgency: "normal",
    };
    let body: Bytes | undefined;
    if (keys) {
      body = await encryptPayload(
        new TextEncoder().encode(JSON.stringify(pushPayload(target))) as Bytes,
        keys.p256dh,
        keys.auth,
      );
      headers["Content-Encoding"] = "aes128gcm";
      headers["Content-Type"] = "application/octet-stream";
    }
    const res = await pinnedRequest(endpoint, address, {
      method: "POST",
      headers,
      body,
      signal,
      maxBytes: 0,
    });
    if (res.status === 404 || res.status === 410) return "gone";
    if (res.status >= 200 && res.status < 300) return "sent";
    console.error(`push-sender: ${endpoint.origin} answered ${res.status}`);
    return "failed";
  } catch (e) {
    if (e instanceof RefusedAddress) {
      console.error(`push-sender: refused ${endpoint.origin}: ${e.message}`);
    } else {
      console.error(`push-sender: sending to ${endpoint.origin} failed: ${(e as Error).message}`);
    }
    return "failed";
  }
}

const claimLimit = 100;
const parallelSends = 8;

interface Claim {
  jobs: number;
  targets: PushTarget[];
}

async function claim(settings: SenderSettings): Promise<Claim | string> {
  const res = await rest(settings.backend, settings.backend.serviceRoleKey, "rpc/claim_push_jobs", {
    method: "POST",
    body: { p_limit: claimLimit },
  });
  if (!res.ok) return `status ${res.status}: ${(await res.text()).slice(0, 200)}`;
  const body = await res.json() as Partial<Claim> | null;
  return typeof body?.jobs === "number" && Array.isArray(body.targets)
    ? { jobs: body.jobs, targets: body.targets }
    : "not a claim";
}

async function forget(settings: SenderSettings, target: PushTarget): Promise<void> {
  const res = await rest(settings.backend, settings.backend.serviceRoleKey, "rpc/remove_push_token", {
    method: "POST",
    body: { p_device_id: target.device_id, p_token: target.token },
  });
  await res.body?.cancel();
  if (!res.ok) console.error(`push-sender: forgetting a gone subscription failed with ${res.status}`);
}

export function createHandler(
  settings: SenderSettings | string,
  resolve: Resolver = dnsResolver,
  now: () => number = Date.now,
) {
  return async (req: Request): Promise<Response> => {
    const early = preflight(req);
    if (early) return early;
    if (typeof settings === "string") {
      console.error(`push-sender: ${settings}`);
      return refuse(500, "ERR_NOT_CONFIGURED", "web push is not configured");
    }
    const token = bearerToken(req);
    const caller = token === settings.backend.serviceRoleKey ||
      (token !== null && (await userOfToken(settings.backend, token)) !== null);
    await req.body?.cancel();
    if (!caller) return refuse(401, "ERR_NOT_AUTH", "sign in first");

    const totals = { sent: 0, removed: 0, failed: 0 };
    // The budget holds inside every send, so stalled push services cannot stretch a wake-up.
    const budget = AbortSignal.timeout(settings.budgetMs);
    while (!budget.aborted) {
      const claimed = await claim(settings);
      if (typeof claimed === "string") {
        console.error(`push-sender: claiming jobs failed: ${claimed}`);
        return refuse(502, "ERR_BACKEND", "claiming push jobs failed");
      }
      const { targets } = claimed;
      // A few senders take the targets one after the other; a slow one holds up only itself.
      // Claimed jobs are gone, so targets left when the budget ends count as failed.
      const outcomes: SendOutcome[] = [];
      let next = 0;
      const sender = async () => {
        while (next < targets.length) {
          const i = next++;
          outcomes[i] = budget.aborted
            ? "failed"
            : await sendPush(targets[i], settings, resolve, now, budget);
        }
      };
      await Promise.all(Array.from({ length: Math.min(parallelSends, targets.length) }, sender));
      for (const [i, outcome] of outcomes.entries()) {
        if (outcome === "gone") {
          await forget(settings, targets[i]);
          totals.removed += 1;
        } else {
          totals[outcome] += 1;
        }
      }
      // A short claim means the queue is empty.
      if (claimed.jobs < claimLimit) break;
    }
    return json(totals);
  };
}
