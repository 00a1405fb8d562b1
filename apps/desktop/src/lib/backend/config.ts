// Build-time settings of the page. Vite substitutes them into the code; nothing is read at run time.

export interface BackendConfig {
  supabaseUrl: string;
  supabaseAnonKey: string;
  authRedirectUrl: string;
}

export type SettingsSource = Partial<Record<string, string | undefined>>;

/** Gives value when it is a non-empty text; blanks count as a value (no trimming). */
export function requireSetting(name: string, value: string | undefined): string {
  if (typeof value !== "string" || value.length === 0) {
    throw new Error(
      `Missing env var ${name}. Copy apps/desktop/.env.example to apps/desktop/.env and fill it.`,
    );
  }
  return value;
}

/** Checks the required settings in a fixed order; the first empty one stops the rest. */
export function readBackendConfig(env: SettingsSource): BackendConfig {
  const supabaseUrl = requireSetting("VITE_SUPABASE_URL", env.VITE_SUPABASE_URL);
  const supabaseAnonKey = requireSetting("VITE_SUPABASE_ANON_KEY", env.VITE_SUPABASE_ANON_KEY);
  const authRedirectUrl = requireSetting("VITE_AUTH_REDIRECT_URL", env.VITE_AUTH_REDIRECT_URL);
  return { supabaseUrl, supabaseAnonKey, authRedirectUrl };
}

export const backendConfig: BackendConfig = readBackendConfig(import.meta.env);

/** The sign-up form's prefilled invite code; empty when the build has none. */
export const prefilledInviteCode: string = import.meta.env.VITE_INVITE_CODE ?? "";

/** Links of the development stack shown on the sign-in page. */
export const devMailUrl: string = import.meta.env.VITE_DEV_MAIL_URL || "http://127.0.0.1:54324";
export const devStudioUrl: string = import.meta.env.VITE_DEV_STUDIO_URL || "http://127.0.0.1:54323";

/**
 * The backend's web-push public key (an uncompressed P-256 point, base64url), matching the push
 * sender's private key. Without it the browser build does not subscribe.
 */
export const webPushPublicKey: string = import.meta.env.VITE_WEB_PUSH_PUBLIC_KEY ?? "";

/** "false" or "0" keeps password hashing in the page, also inside the desktop program. */
export function readUseNativeCrypto(value: string | undefined): boolean {
  return value !== "false" && value !== "0";
}
export const useNativeCrypto: boolean = readUseNativeCrypto(import.meta.env.VITE_USE_NATIVE_CRYPTO);

/**
 * The text put before the user id when the vault key is derived: 17 ASCII characters ending in
 * ":". A deployment keeps one value for the life of its vault files.
 */
export function readVaultKeyLabel(value: string | undefined): string {
  const label = requireSetting("VITE_VAULT_KEY_LABEL", value);
  if (!/^[\x20-\x7e]{16}:$/.test(label)) {
    throw new Error('VITE_VAULT_KEY_LABEL must be 17 ASCII characters ending in ":".');
  }
  return label;
}
export const vaultKeyLabel: string = readVaultKeyLabel(import.meta.env.VITE_VAULT_KEY_LABEL);

/** Test builds only: lets the browser tests raise a render failure on purpose. */
export const testHooksEnabled: boolean = import.meta.env.VITE_TEST_HOOKS === "1";
