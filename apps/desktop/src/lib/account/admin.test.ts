import { describe, expect, it } from "vitest";
import { fakeSupabase } from "../../test/fakeSupabase";
import {
  generateInviteCode,
  inviteCodeAlphabet,
  inviteStatus,
  invitesEnabled,
  inviteUsesText,
  setUserFlag,
} from "./admin";

const now = Date.parse("2030-05-01T12:00:00.000Z");

describe("invite codes", () => {
  it("are 10 characters of the alphabet without I, O, 0 and 1", () => {
    expect(inviteCodeAlphabet).toHaveLength(32);
    expect(inviteCodeAlphabet).not.toMatch(/[IO01]/);
    for (let i = 0; i < 50; i++)
      expect(generateInviteCode()).toMatch(/^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{10}$/);
  });

  it("take every letter equally often over all byte values", () => {
    const seen = new Map<string, number>();
    for (let start = 0; start < 256; start += 10) {
      const bytes = Uint8Array.from({ length: 10 }, (_, i) => (start + i) % 256);
      for (const c of generateInviteCode(() => bytes)) seen.set(c, (seen.get(c) ?? 0) + 1);
    }
    // 26 codes of 10 bytes cover 0..259: bytes 0..255 once and 0..3 twice.
    expect(seen.size).toBe(32);
    expect([...seen.values()].filter((n) => n === 8)).toHaveLength(28);
  });
});

describe("invite rows", () => {
  it.each([
    [3, null, "3/∞"],
    [3, 0, "3/∞"],
    [3, 5, "3/5"],
    [0, 1, "0/1"],
  ])("uses %s of %s read %s", (usesCount, usesLimit, text) => {
    expect(inviteUsesText({ usesCount, usesLimit })).toBe(text);
  });

  it.each([
    [true, "2030-01-01T00:00:00Z", "disabled"],
    [true, null, "disabled"],
    [false, "2030-01-01T00:00:00Z", "expired"],
    [false, "2031-01-01T00:00:00Z", "active"],
    [false, null, "active"],
  ] as const)("disabled %s, expires %s: %s", (disabled, expiresAt, status) => {
    expect(inviteStatus({ disabled, expiresAt }, now)).toBe(status);
  });

  it.each([
    [[], false],
    [[{ key: "invites_enabled", value: true, updatedAt: "" }], true],
    [[{ key: "invites_enabled", value: "true", updatedAt: "" }], false],
    [[{ key: "invites_enabled", value: false, updatedAt: "" }], false],
  ])("sign-ups in %j: %s", (settings, enabled) => {
    expect(invitesEnabled(settings)).toBe(enabled);
  });
});

describe("user flags", () => {
  it("a flag that changed no row is a failure, so no audit entry follows", async () => {
    const { client } = fakeSupabase(() => ({ data: [] }));
    await expect(setUserFlag(client, "gone", "banned", true)).rejects.toThrow("no such user");
  });
});
