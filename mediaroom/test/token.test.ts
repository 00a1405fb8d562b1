import { describe, expect, it } from "vitest";
import { signToken, TokenError, verifyToken } from "../src/token.js";

const key = { apiKey: "devkey", apiSecret: "0123456789abcdef0123456789abcdef" };
const now = 1_800_000_000;
const base = {
  iss: "devkey",
  sub: "user-1",
  name: "Ada",
  nbf: now - 5,
  exp: now + 600,
  video: { room: "conv-1", roomJoin: true, canPublish: true, canSubscribe: true, canPublishData: true },
};

function token(claims: Record<string, unknown>, secret = key.apiSecret): string {
  return signToken(claims, secret);
}

const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/** The same signature bytes written another way: the last character's spare low bits set. */
function spareBitsSet(t: string): string {
  const last = t.slice(-1);
  return t.slice(0, -1) + (alphabet[alphabet.indexOf(last) | 3] ?? last);
}

describe("verifyToken", () => {
  it("gives the grants of a good token", () => {
    const g = verifyToken(token(base), key, now);
    expect(g).toMatchObject({ identity: "user-1", name: "Ada", room: "conv-1", canPublish: true });
    expect(g.canPublishSources).toEqual([]);
  });

  it.each([
    ["wrong secret", token(base, "another-secret-another-secret-xx"), "invalid token signature"],
    ["expired", token({ ...base, exp: now - 11 }), "token expired"],
    ["not yet valid", token({ ...base, nbf: now + 11 }), "token not valid yet"],
    ["no expiry", token({ ...base, exp: undefined }), "token has no expiry"],
    ["another key", token({ ...base, iss: "other" }), "token issued for another key"],
    ["no room", token({ ...base, video: { ...base.video, room: "" } }), "no room in token"],
    ["room not a text", token({ ...base, video: { ...base.video, room: 7 } }), "no room in token"],
    ["no join grant", token({ ...base, video: { ...base.video, roomJoin: false } }), "no room join grant"],
    ["no video grant", token({ ...base, video: undefined }), "no room join grant"],
    ["no identity", token({ ...base, sub: "" }), "no identity in token"],
    [
      "unknown source",
      token({ ...base, video: { ...base.video, canPublishSources: ["x"] } }),
      "unknown source",
    ],
    ["padding after the signature", `${token(base)}==`, "invalid token signature"],
    ["standard base64 signature", token(base).replace(/-/g, "+").replace(/_/g, "/") + "/", "invalid token"],
    ["spare bits in the signature", spareBitsSet(token(base)), "invalid token signature"],
    ["a name too large", token({ ...base, name: "n".repeat(257) }), "token claims too large"],
    ["metadata too large", token({ ...base, metadata: "m".repeat(4097) }), "token claims too large"],
    ["two segments", "a.b", "invalid token"],
    ["garbage segments", "a$.b.c", "invalid token"],
    [
      "unsigned",
      `${Buffer.from('{"alg":"none"}').toString("base64url")}.${Buffer.from(JSON.stringify(base)).toString("base64url")}.`,
      "unsupported token algorithm",
    ],
    [
      "altered claims",
      token(base).replace(
        /\.[^.]+\./,
        `.${Buffer.from(JSON.stringify({ ...base, sub: "admin" })).toString("base64url")}.`,
      ),
      "invalid token signature",
    ],
  ])("refuses a token: %s", (_name, t, message) => {
    expect(() => verifyToken(t, key, now)).toThrow(TokenError);
    expect(() => verifyToken(t, key, now)).toThrow(message);
  });

  it("reads an expired token only when asked to, for a session that resumes", () => {
    const expired = token({ ...base, exp: now - 60 });
    expect(() => verifyToken(expired, key, now)).toThrow("token expired");
    expect(verifyToken(expired, key, now, { allowExpired: true })).toMatchObject({ identity: "user-1" });
  });

  it("tolerates a little clock skew on both ends", () => {
    expect(() => verifyToken(token({ ...base, exp: now - 9 }), key, now)).not.toThrow();
    expect(() => verifyToken(token({ ...base, nbf: now + 9 }), key, now)).not.toThrow();
  });

  it.each([
    ["neither named: both allowed", {}, { canPublish: true, canSubscribe: true, canPublishData: true }],
    ["subscribe only", { canSubscribe: true }, { canPublish: false, canSubscribe: true }],
    ["publish only", { canPublish: true }, { canPublish: true, canSubscribe: false }],
    ["no data", { canPublishData: false }, { canPublishData: false }],
  ])("reads missing grants as the token library means them: %s", (_name, grants, expected) => {
    const g = verifyToken(token({ ...base, video: { room: "conv-1", roomJoin: true, ...grants } }), key, now);
    expect(g).toMatchObject(expected);
  });
});
