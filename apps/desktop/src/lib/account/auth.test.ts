import type { SupabaseClient } from "@supabase/supabase-js";
import { describe, expect, it, vi } from "vitest";
import { completeAuthCallback, parseCallbackUrl, signUpData, usernamePattern } from "./auth";

const base = "http://127.0.0.1:5173/auth/callback";

describe("callback parsing", () => {
  it.each([
    ["a code in the query", `${base}?code=abc123`, { kind: "code", code: "abc123" }],
    ["a code beats a fragment", `${base}?code=c#access_token=a&refresh_token=r`, { kind: "code", code: "c" }],
    [
      "both tokens plus other fragment parameters",
      `${base}#access_token=a.b.c&expires_in=3600&refresh_token=rt&token_type=bearer&type=magiclink`,
      { kind: "tokens", accessToken: "a.b.c", refreshToken: "rt" },
    ],
    ["only the access token", `${base}#access_token=a`, { kind: "none" }],
    ["an auth server error report", `${base}#error=access_denied&error_code=otp_expired`, { kind: "none" }],
    ["a bare #", `${base}#`, { kind: "none" }],
    ["nothing", base, { kind: "none" }],
  ])("%s", (_n, url, expected) => expect(parseCallbackUrl(url)).toEqual(expected));
});

function fakeClient() {
  const auth = {
    exchangeCodeForSession: vi.fn(async () => ({ data: {}, error: null })),
    setSession: vi.fn(async () => ({ data: {}, error: null })),
  };
  return { client: { auth } as unknown as SupabaseClient, auth };
}

describe("completeAuthCallback", () => {
  it("exchanges a code", async () => {
    const { client, auth } = fakeClient();
    await completeAuthCallback(client, `${base}?code=xyz`);
    expect(auth.exchangeCodeForSession).toHaveBeenCalledWith("xyz");
    expect(auth.setSession).not.toHaveBeenCalled();
  });

  it("sets the session from the fragment's tokens", async () => {
    const { client, auth } = fakeClient();
    await completeAuthCallback(client, `${base}#access_token=at&refresh_token=rt&type=magiclink`);
    expect(auth.setSession).toHaveBeenCalledWith({ access_token: "at", refresh_token: "rt" });
  });

  it("fails without usable parameters", async () => {
    const { client } = fakeClient();
    await expect(completeAuthCallback(client, base)).rejects.toThrow("callback URL contained no auth params");
  });

  it("passes the backend's failure on", async () => {
    const { client, auth } = fakeClient();
    const failure = new Error("invalid flow state");
    auth.exchangeCodeForSession.mockResolvedValueOnce({ data: {}, error: failure } as never);
    await expect(completeAuthCallback(client, `${base}?code=bad`)).rejects.toBe(failure);
  });
});

describe("sign-up request", () => {
  it("trims the username but sends the display name exactly as typed", () => {
    expect(
      signUpData({
        email: "e@x",
        username: " eva ",
        inviteCode: " QRX-PLOMBA-742",
        redirectTo: base,
        locale: "de",
      }),
    ).toEqual({ invite_code: " QRX-PLOMBA-742", username: "eva", display_name: " eva ", locale: "de" });
  });

  it("leaves the locale out when none is given", () => {
    expect(signUpData({ email: "e", username: "eva", inviteCode: "c", redirectTo: base })).not.toHaveProperty(
      "locale",
    );
  });

  it.each([
    ["eva", true],
    ["ab", false],
    ["a".repeat(32), true],
    ["a".repeat(33), false],
    ["Eva_99", true],
    [" eva ", false],
    ["eva-1", false],
    ["évá", false],
  ])("username %j matches: %s", (name, ok) => expect(usernamePattern.test(name)).toBe(ok));
});
