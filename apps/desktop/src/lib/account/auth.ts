import type { SupabaseClient } from "@supabase/supabase-js";
import type { Locale } from "../i18n/locale";

// Passwordless sign-in: each call throws the backend's error object when it reports one.

/** Decides only which hint the form shows; the backend enforces its own rule. */
export const usernamePattern = /^[A-Za-z0-9_]{3,32}$/;

export interface SignUpRequest {
  email: string;
  username: string;
  inviteCode: string;
  redirectTo: string;
  displayName?: string;
  locale?: Locale;
}

export function signUpData(request: SignUpRequest): Record<string, string> {
  const data: Record<string, string> = {
    invite_code: request.inviteCode,
    username: request.username.trim(),
    display_name: request.displayName ?? request.username,
  };
  if (request.locale) data.locale = request.locale;
  return data;
}

export async function signUpWithEmail(client: SupabaseClient, request: SignUpRequest): Promise<void> {
  const { error } = await client.auth.signInWithOtp({
    email: request.email,
    options: { emailRedirectTo: request.redirectTo, shouldCreateUser: true, data: signUpData(request) },
  });
  if (error) throw error;
}

export async function signInWithEmail(
  client: SupabaseClient,
  email: string,
  redirectTo: string,
): Promise<void> {
  const { error } = await client.auth.signInWithOtp({
    email,
    options: { emailRedirectTo: redirectTo, shouldCreateUser: false },
  });
  if (error) throw error;
}

export async function verifyEmailCode(client: SupabaseClient, email: string, code: string): Promise<void> {
  const { error } = await client.auth.verifyOtp({ email, token: code.trim(), type: "email" });
  if (error) throw error;
}

export type CallbackParams =
  | { kind: "code"; code: string }
  | { kind: "tokens"; accessToken: string; refreshToken: string }
  | { kind: "none" };

/** What a sign-in link brought back: a code in the query, or both tokens in the fragment. */
export function parseCallbackUrl(url: string): CallbackParams {
  const parsed = new URL(url);
  const code = parsed.searchParams.get("code");
  if (code !== null) return { kind: "code", code };
  if (parsed.hash.length > 1) {
    const fragment = new URLSearchParams(parsed.hash.slice(1));
    const accessToken = fragment.get("access_token");
    const refreshToken = fragment.get("refresh_token");
    if (accessToken && refreshToken) return { kind: "tokens", accessToken, refreshToken };
  }
  return { kind: "none" };
}

export async function completeAuthCallback(client: SupabaseClient, url: string): Promise<void> {
  const params = parseCallbackUrl(url);
  if (params.kind === "code") {
    const { error } = await client.auth.exchangeCodeForSession(params.code);
    if (error) throw error;
    return;
  }
  if (params.kind === "tokens") {
    const { error } = await client.auth.setSession({
      access_token: params.accessToken,
      refresh_token: params.refreshToken,
    });
    if (error) throw error;
    return;
  }
  throw new Error("callback URL contained no auth params");
}

/** Ends this installation's session only. */
export async function signOutLocal(client: SupabaseClient): Promise<void> {
  const { error } = await client.auth.signOut({ scope: "local" });
  if (error) throw error;
}
