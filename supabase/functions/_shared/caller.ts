// What every function does first: answer preflights, refuse other methods and a missing
// configuration, verify the caller's token with the auth service and read the JSON body.

import { type AuthUser, type BackendSettings, bearerToken, userOfToken } from "./backend.ts";
import { preflight, readJsonObject, refuse } from "./http.ts";

export interface SignedInCall<S> {
  settings: S;
  token: string;
  user: AuthUser;
  body: Record<string, unknown> | null; // null when the body is not a JSON object
}

// A response to send at once, or the signed-in call to serve. `settings` is a text when the
// function's settings are incomplete; it is logged, and the caller gets ERR_NOT_CONFIGURED.
export async function admitSignedIn<S extends { backend: BackendSettings }>(
  req: Request,
  functionName: string,
  settings: S | string,
  unconfigured: string,
): Promise<Response | SignedInCall<S>> {
  const early = preflight(req);
  if (early) return early;
  if (typeof settings === "string") {
    console.error(`${functionName}: ${settings}`);
    return refuse(500, "ERR_NOT_CONFIGURED", unconfigured);
  }
  const token = bearerToken(req);
  const user = token ? await userOfToken(settings.backend, token) : null;
  if (!token || !user) return refuse(401, "ERR_NOT_AUTH", "sign in first");
  return { settings, token, user, body: await readJsonObject(req) };
}
