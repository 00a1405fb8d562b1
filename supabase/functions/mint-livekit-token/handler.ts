// Media-room tokens: one room per conversation, the participant's identity is the caller's user
// id, and only accepted members of the conversation get one (checked with the caller's own
// token, so the backend's row policies decide).

import {
  type BackendSettings,
  backendSettings,
  bearerToken,
  rest,
  restRows,
  userOfToken,
} from "../_shared/backend.ts";
import { isUuid, json, preflight, readJsonObject, refuse } from "../_shared/http.ts";
import { signHs256 } from "../_shared/jwt.ts";

export interface MintSettings {
  backend: BackendSettings;
  apiKey: string; // LIVEKIT_API_KEY
  apiSecret: string; // LIVEKIT_API_SECRET
  serverUrl: string; // LIVEKIT_URL, the address the page connects to
  ttlSeconds: number; // LIVEKIT_TOKEN_TTL_SECONDS, default 3600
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
  const ttl = Number(env("LIVEKIT_TOKEN_TTL_SECONDS") ?? "3600");
  if (!Number.isInteger(ttl) || ttl < 60 || ttl > 86400) {
    return "LIVEKIT_TOKEN_TTL_SECONDS must be 60 to 86400";
  }
  return { backend, apiKey, apiSecret, serverUrl, ttlSeconds: ttl };
}

export function roomName(conversationId: string): string {
  return `conv-${conversationId.toLowerCase()}`;
}

export function createHandler(settings: MintSettings | string, now: () => number = Date.now) {
  return async (req: Request): Promise<Response> => {
    const early = preflight(req);
    if (early) return early;
    if (typeof settings === "string") {
      console.error(`mint-livekit-token: ${settings}`);
      return refuse(500, "ERR_NOT_CONFIGURED", "the media server is not configured");
    }
    const token = bearerToken(req);
    const user = token ? await userOfToken(settings.backend, token) : null;
    if (!token || !user) return refuse(401, "ERR_NOT_AUTH", "sign in first");

    const body = await readJsonObject(req);
    const conversationId = body?.conversationId;
    if (!isUuid(conversationId)) {
      return refuse(400, "ERR_BAD_REQUEST", "conversationId must be a conversation id");
    }

    const members = await restRows<{ accepted: boolean }>(
      await rest(
        settings.backend,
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

    const profiles = await restRows<{ display_name?: string; username?: string }>(
      await rest(settings.backend, token, `profiles?select=display_name,username&user_id=eq.${user.id}`),
    );
    const name = typeof profiles === "string"
      ? ""
      : (profiles[0]?.display_name || profiles[0]?.username || "");

    const room = roomName(conversationId);
    const issued = Math.floor(now() / 1000);
    const accessToken = await signHs256(
      {
        iss: settings.apiKey,
        sub: user.id,
        nbf: issued,
        exp: issued + settings.ttlSeconds,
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
      settings.apiSecret,
    );
    return json({ token: accessToken, url: settings.serverUrl, roomName: room, identity: user.id });
  };
}
