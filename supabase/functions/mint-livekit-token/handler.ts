// Media-room tokens: one room per conversation, the participant's identity is the caller's user
// id, and only accepted members of the conversation get one (checked with the caller's own
// token, so the backend's row policies decide). Tokens are short: a member who was removed or
// banned gets no new one, and the media server never extends one. Each user may ask for a
// bounded number per minute, so that nobody fills the media server's rooms.

import { type BackendSettings, backendSettings, rest, restRows } from "../_shared/backend.ts";
import { admitSignedIn } from "../_shared/caller.ts";
import { isUuid, json, refuse } from "../_shared/http.ts";
import { signHs256 } from "../_shared/jwt.ts";

export interface MintSettings {
  backend: BackendSettings;
  apiKey: string; // LIVEKIT_API_KEY
  apiSecret: string; // LIVEKIT_API_SECRET
  serverUrl: string; // LIVEKIT_URL, the address the page connects to
  ttlSeconds: number; // LIVEKIT_TOKEN_TTL_SECONDS, default 600
  perMinute: number; // LIVEKIT_TOKENS_PER_MINUTE, per user, default 20
}

export function mintSettings(env: (name: string) => string | undefined): MintSettings | string {
  const backend = backendSettings(env);
  if (!backend) return "SUPABASE_URL and SUPABASE_ANON_KEY are required";
  const apiKey = env("LIVEKIT_API_KEY");
  const apiSecret = env("LIVEKIT_API_SECRET");
  const serverUrl = env("LIVEKIT_URL");
  if (!apiKey || !apiSecret || !serverUrl) {
    return "LIVEKIT_API_KEY, LIVEKIT_API_SECRET and LIVEKIT_URL are required";
  }
  const ttl = Number(env("LIVEKIT_TOKEN_TTL_SECONDS") ?? "600");
  if (!Number.isInteger(ttl) || ttl < 60 || ttl > 86400) {
    return "LIVEKIT_TOKEN_TTL_SECONDS must be 60 to 86400";
  }
  const perMinute = Number(env("LIVEKIT_TOKENS_PER_MINUTE") ?? "20");
  if (!Number.isInteger(perMinute) || perMinute < 1 || perMinute > 10000) {
    return "LIVEKIT_TOKENS_PER_MINUTE must be 1 to 10000";
  }
  return { backend, apiKey, apiSecret, serverUrl, ttlSeconds: ttl, perMinute };
}

// The times of each user's tokens in the last minute, kept by this instance of the function. A
// hosted platform may run several instances; each then counts on its own, and the media server's
// own limit of rooms per identity still holds.
class TokenWindow {
  private readonly issued = new Map<string, number[]>();

  // Counts a token for the user at `nowMs`, or gives the seconds to wait when the minute is full.
  take(userId: string, nowMs: number, perMinute: number): number | null {
    const since = nowMs - 60_000;
    const times = (this.issued.get(userId) ?? []).filter((t) => t > since);
    if (times.length >= perMinute) {
      this.issued.set(userId, times);
      return Math.max(1, Math.ceil((times[0] - since) / 1000));
    }
    times.push(nowMs);
    this.issued.set(userId, times);
    // Users whose minute has passed are forgotten, so the map stays as small as the traffic.
    if (this.issued.size > 1000) {
      for (const [id, t] of this.issued) {
        if (t.every((x) => x <= since)) this.issued.delete(id);
      }
    }
    return null;
  }
}

export function roomName(conversationId: string): string {
  return `conv-${conversationId.toLowerCase()}`;
}

export function createHandler(settings: MintSettings | string, now: () => number = Date.now) {
  const minted = new TokenWindow();
  return async (req: Request): Promise<Response> => {
    const call = await admitSignedIn(
      req,
      "mint-livekit-token",
      settings,
      "the media server is not configured",
    );
    if (call instanceof Response) return call;
    const { token, user, body } = call;
    const config = call.settings;

    const conversationId = body?.conversationId;
    if (!isUuid(conversationId)) {
      return refuse(400, "ERR_BAD_REQUEST", "conversationId must be a conversation id");
    }

    const members = await restRows<{ accepted: boolean }>(
      await rest(
        config.backend,
        token,
        `conversation_members?select=accepted&conversation_id=eq.${conversationId}&user_id=eq.${user.id}`,
      ),
    );
    if (typeof members === "string") {
      console.error(`mint-livekit-token: membership check failed: ${members}`);
      return refuse(502, "ERR_BACKEND", "the membership check failed");
    }
    if (!members.some((m) => m.accepted === true)) {
      return refuse(403, "ERR_NOT_MEMBER", "not a member of this conversation");
    }
    const wait = minted.take(user.id, now(), config.perMinute);
    if (wait !== null) {
      const res = refuse(429, "ERR_RATE_LIMITED", "too many media tokens; try again shortly");
      res.headers.set("Retry-After", String(wait));
      return res;
    }

    const profiles = await restRows<{ display_name?: string; username?: string }>(
      await rest(config.backend, token, `profiles?select=display_name,username&user_id=eq.${user.id}`),
    );
    const name = typeof profiles === "string"
      ? ""
      : (profiles[0]?.display_name || profiles[0]?.username || "");

    const room = roomName(conversationId);
    const issued = Math.floor(now() / 1000);
    const accessToken = await signHs256(
      {
        iss: config.apiKey,
        sub: user.id,
        nbf: issued,
        exp: issued + config.ttlSeconds,
        name,
        video: {
          roomJoin: true,
          room,
          canPublish: true,
          canSubscribe: true,
          canPublishData: true,
          canPublishSources: ["camera", "microphone", "screen_share", "screen_share_audio"],
        },
      },
      config.apiSecret,
    );
    return json({ token: accessToken, url: config.serverUrl, roomName: room, identity: user.id });
  };
}
