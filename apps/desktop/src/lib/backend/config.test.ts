import { describe, expect, it } from "vitest";
import { readBackendConfig, readUseNativeCrypto, readVaultKeyLabel, requireSetting } from "./config";

const full = {
  VITE_SUPABASE_URL: "http://127.0.0.1:54410",
  VITE_SUPABASE_ANON_KEY: "anon",
  VITE_AUTH_REDIRECT_URL: "http://127.0.0.1:5173/auth/callback",
};

describe("build settings", () => {
  it.each([
    { empty: [], named: null },
    { empty: ["VITE_AUTH_REDIRECT_URL"], named: "VITE_AUTH_REDIRECT_URL" },
    { empty: ["VITE_SUPABASE_ANON_KEY", "VITE_AUTH_REDIRECT_URL"], named: "VITE_SUPABASE_ANON_KEY" },
    {
      empty: ["VITE_SUPABASE_URL", "VITE_SUPABASE_ANON_KEY", "VITE_AUTH_REDIRECT_URL"],
      named: "VITE_SUPABASE_URL",
    },
    { empty: ["VITE_SUPABASE_URL"], named: "VITE_SUPABASE_URL" },
  ])("with $empty empty the error names $named", ({ empty, named }) => {
    const env: Record<string, string | undefined> = { ...full };
    for (const key of empty) env[key] = "";
    if (named === null) {
      expect(readBackendConfig(env)).toEqual({
        supabaseUrl: full.VITE_SUPABASE_URL,
        supabaseAnonKey: "anon",
        authRedirectUrl: full.VITE_AUTH_REDIRECT_URL,
      });
    } else {
      expect(() => readBackendConfig(env)).toThrow(
        `Missing env var ${named}. Copy apps/desktop/.env.example to apps/desktop/.env and fill it.`,
      );
    }
  });

  it.each([
    { value: undefined, ok: false },
    { value: "", ok: false },
    { value: "  ", ok: true },
    { value: "x", ok: true },
  ])("requireSetting($value) accepts: $ok (blanks are kept as they are)", ({ value, ok }) => {
    if (ok) expect(requireSetting("K", value)).toBe(value);
    else expect(() => requireSetting("K", value)).toThrow(/^Missing env var K\./);
  });

  it.each([
    [undefined, true],
    ["", true],
    ["1", true],
    ["false", false],
    ["0", false],
  ])("USE_NATIVE_CRYPTO %j leaves the native hash on: %s", (value, on) =>
    expect(readUseNativeCrypto(value)).toBe(on),
  );

  it.each([
    ["quorvin-vault-01:", null],
    [undefined, "Missing env var VITE_VAULT_KEY_LABEL."],
    ["quorvin-vault-1:", "must be 17 ASCII characters"],
    ["quorvin-vault-01x", "must be 17 ASCII characters"],
    ["quorvin-vault-ä1:", "must be 17 ASCII characters"],
  ])("VAULT_KEY_LABEL %j", (value, error) => {
    if (error === null) expect(readVaultKeyLabel(value)).toBe(value);
    else expect(() => readVaultKeyLabel(value)).toThrow(error);
  });
});
