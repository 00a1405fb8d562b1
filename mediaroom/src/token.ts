// Access tokens: HS256 JWTs signed with the shared secret, issued by the key's owner.
import { createHmac, timingSafeEqual } from "node:crypto";

export type TrackSourceName = "camera" | "microphone" | "screen_share" | "screen_share_audio";

export interface Grants {
  identity: string;
  name: string;
  metadata: string;
  room: string;
  canPublish: boolean;
  canSubscribe: boolean;
  canPublishData: boolean;
  /** Empty means every source. */
  canPublishSources: TrackSourceName[];
  expiresAt: number;
}

export class TokenError extends Error {}

/** Clock skew tolerated on nbf and exp, in seconds. */
const leewaySeconds = 10;
/** Largest identity, name and metadata a token may carry, in UTF-8 bytes: they go into every update. */
export const claimLimits = { identity: 256, name: 256, metadata: 4096 } as const;
const sourceNames: readonly string[] = ["camera", "microphone", "screen_share", "screen_share_audio"];

function decodeSegment(segment: string): unknown {
  if (!/^[A-Za-z0-9_-]*$/.test(segment)) throw new TokenError("invalid token");
  try {
    return JSON.parse(Buffer.from(segment, "base64url").toString("utf8"));
  } catch {
    throw new TokenError("invalid token");
  }
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function flag(v: unknown, fallback: boolean): boolean {
  return typeof v === "boolean" ? v : fallback;
}

/**
 * Checks a token and gives its grants. Throws TokenError with a message the client shows:
 * "invalid token signature", "token expired", "token not valid yet", "no room join grant", ...
 */
export function verifyToken(
  token: string,
  key: { apiKey: string; apiSecret: string },
  nowSeconds: number = Date.now() / 1000,
  options: { allowExpired?: boolean } = {},
): Grants {
  const parts = token.split(".");
  if (parts.length !== 3) throw new TokenError("invalid token");
  const [headerPart = "", payloadPart = "", signaturePart = ""] = parts;
  const header = decodeSegment(headerPart);
  if (!isRecord(header) || header.alg !== "HS256") throw new TokenError("unsupported token algorithm");
  // The signature is compared as text in its one canonical encoding: decoding first would let
  // padding, stray characters or spare low bits ride along on a valid signature.
  const expected = Buffer.from(
    createHmac("sha256", key.apiSecret).update(`${headerPart}.${payloadPart}`).digest("base64url"),
  );
  const given = Buffer.from(signaturePart);
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) {
    throw new TokenError("invalid token signature");
  }
  const claims = decodeSegment(payloadPart);
  if (!isRecord(claims)) throw new TokenError("invalid token");
  if (claims.iss !== key.apiKey) throw new TokenError("token issued for another key");
  if (typeof claims.exp !== "number") throw new TokenError("token has no expiry");
  if (!options.allowExpired && nowSeconds > claims.exp + leewaySeconds) throw new TokenError("token expired");
  if (claims.nbf !== undefined) {
    if (typeof claims.nbf !== "number") throw new TokenError("invalid token");
    if (nowSeconds + leewaySeconds < claims.nbf) throw new TokenError("token not valid yet");
  }
  const video = claims.video;
  if (!isRecord(video) || video.roomJoin !== true) throw new TokenError("no room join grant");
  if (typeof video.room !== "string" || video.room === "") throw new TokenError("no room in token");
  if (typeof claims.sub !== "string" || claims.sub === "") throw new TokenError("no identity in token");
  const name = typeof claims.name === "string" ? claims.name : "";
  const metadata = typeof claims.metadata === "string" ? claims.metadata : "";
  if (
    Buffer.byteLength(claims.sub) > claimLimits.identity ||
    Buffer.byteLength(name) > claimLimits.name ||
    Buffer.byteLength(metadata) > claimLimits.metadata ||
    Buffer.byteLength(video.room) > claimLimits.identity
  ) {
    throw new TokenError("token claims too large");
  }

  // Neither publish nor subscribe named means both, as the token library writes it.
  const unnamed = video.canPublish === undefined && video.canSubscribe === undefined;
  const sources = Array.isArray(video.canPublishSources) ? video.canPublishSources : [];
  if (!sources.every((s) => typeof s === "string" && sourceNames.includes(s))) {
    throw new TokenError("unknown source in token");
  }
  return {
    identity: claims.sub,
    name,
    metadata,
    room: video.room,
    canPublish: flag(video.canPublish, unnamed),
    canSubscribe: flag(video.canSubscribe, unnamed),
    canPublishData: flag(video.canPublishData, true),
    canPublishSources: sources as TrackSourceName[],
    expiresAt: claims.exp,
  };
}

/** Signs claims the way the token function does; used by tests and benchmarks. */
export function signToken(claims: Record<string, unknown>, apiSecret: string): string {
  const header = Buffer.from(JSON.stringify({ alg: "HS256" })).toString("base64url");
  const payload = Buffer.from(JSON.stringify(claims)).toString("base64url");
  const signature = createHmac("sha256", apiSecret).update(`${header}.${payload}`).digest("base64url");
  return `${header}.${payload}.${signature}`;
}
