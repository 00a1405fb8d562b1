import { isUuid } from "./http.ts";

// The backend as an edge function reaches it: over HTTP at SUPABASE_URL, with the caller's own
// token (so row policies apply as that user) or with the service key for server-side writes.

export interface BackendSettings {
  url: string; // SUPABASE_URL, without a trailing slash
  anonKey: string; // SUPABASE_ANON_KEY
  serviceRoleKey?: string; // SUPABASE_SERVICE_ROLE_KEY, only for functions that write as the server
}

export function backendSettings(env: (name: string) => string | undefined): BackendSettings | null {
  const url = env("SUPABASE_URL")?.replace(/\/+$/, "");
  const anonKey = env("SUPABASE_ANON_KEY");
  if (!url || !anonKey) return null;
  return { url, anonKey, serviceRoleKey: env("SUPABASE_SERVICE_ROLE_KEY") || undefined };
}

export function bearerToken(req: Request): string | null {
  const match = /^Bearer\s+(\S+)$/i.exec(req.headers.get("Authorization") ?? "");
  return match ? match[1] : null;
}

export interface AuthUser {
  id: string;
  email?: string;
}

// The user of a token as the auth service sees it (which also rejects signed-out sessions);
// null for a missing, invalid or expired token, and for the anonymous key.
export async function userOfToken(
  backend: BackendSettings,
  token: string,
  signal?: AbortSignal,
): Promise<AuthUser | null> {
  const res = await fetch(`${backend.url}/auth/v1/user`, {
    headers: { apikey: backend.anonKey, Authorization: `Bearer ${token}` },
    signal,
  });
  if (!res.ok) {
    await res.body?.cancel();
    return null;
  }
  const body: unknown = await res.json();
  if (body === null || typeof body !== "object") return null;
  const id = (body as { id?: unknown }).id;
  return isUuid(id) ? { id, email: (body as { email?: string }).email } : null;
}

// A REST request with the given key as the bearer ("user" token or the service key).
export async function rest(
  backend: BackendSettings,
  bearer: string,
  path: string,
  init: { method?: string; body?: unknown; prefer?: string; signal?: AbortSignal } = {},
): Promise<Response> {
  const headers: Record<string, string> = {
    apikey: bearer === backend.serviceRoleKey ? bearer : backend.anonKey,
    Authorization: `Bearer ${bearer}`,
    Accept: "application/json",
  };
  if (init.body !== undefined) headers["Content-Type"] = "application/json";
  if (init.prefer) headers["Prefer"] = init.prefer;
  return await fetch(`${backend.url}/rest/v1/${path}`, {
    method: init.method ?? "GET",
    headers,
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
    signal: init.signal,
  });
}

// Rows of a REST read, or an error text.
export async function restRows<T>(res: Response): Promise<T[] | string> {
  if (!res.ok) return `status ${res.status}: ${(await res.text()).slice(0, 200)}`;
  const body: unknown = await res.json();
  return Array.isArray(body) ? (body as T[]) : "not a list";
}
