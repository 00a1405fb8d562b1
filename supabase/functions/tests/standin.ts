// A loopback stand-in for the backend at the functions' edge: the auth user endpoint, the few
// REST reads and writes the functions make and storage uploads, with row visibility decided as the real policies
// would (a user sees its own memberships; the service key sees and writes everything). The
// functions against the real local backend are covered by its conformance suite.

export interface StandIn {
  url: string;
  anonKey: string;
  serviceKey: string;
  tokens: Map<string, string>; // access token -> user id
  members: Array<{ conversation_id: string; user_id: string; accepted: boolean }>;
  profiles: Array<{ user_id: string; display_name: string; username: string }>;
  previews: Map<string, Record<string, unknown>>;
  previewRequests: Set<string>; // "url user_id"
  pushClaims: Array<{ jobs: number; targets: unknown[] }>; // answers of claim_push_jobs, in order
  removedPushTokens: Array<{ p_device_id: string; p_token: string }>;
  objects: Map<string, { type: string; bytes: Uint8Array }>; // "bucket/name" -> stored object
  requests: Array<{ path: string; bearer: string }>;
  close(): Promise<void>;
}

export function startStandIn(): StandIn {
  const state = {
    anonKey: "anon-key",
    serviceKey: "service-key",
    tokens: new Map<string, string>(),
    members: [] as StandIn["members"],
    profiles: [] as StandIn["profiles"],
    previews: new Map<string, Record<string, unknown>>(),
    previewRequests: new Set<string>(),
    pushClaims: [] as StandIn["pushClaims"],
    removedPushTokens: [] as StandIn["removedPushTokens"],
    objects: new Map<string, { type: string; bytes: Uint8Array }>(),
    requests: [] as StandIn["requests"],
  };
  const eq = (params: URLSearchParams, name: string) => {
    const v = params.get(name);
    return v?.startsWith("eq.") ? v.slice(3) : undefined;
  };
  const server = Deno.serve({ hostname: "127.0.0.1", port: 0, onListen() {} }, async (req) => {
    const url = new URL(req.url);
    const bearer = (req.headers.get("authorization") ?? "").replace(/^Bearer /, "");
    state.requests.push({ path: url.pathname + url.search, bearer });
    const caller = bearer === state.serviceKey ? "service" : state.tokens.get(bearer);
    if (url.pathname === "/auth/v1/user") {
      const id = state.tokens.get(bearer);
      return id
        ? Response.json({ id, aud: "authenticated", role: "authenticated" })
        : Response.json({ msg: "invalid" }, { status: 401 });
    }
    if (!caller) return Response.json({ message: "invalid token" }, { status: 401 });
    const stored = /^\/storage\/v1\/object\/([^/]+\/[^/]+)$/.exec(url.pathname);
    if (stored && req.method === "POST") {
      if (caller !== "service") return Response.json({ message: "permission denied" }, { status: 403 });
      state.objects.set(stored[1], {
        type: req.headers.get("content-type") ?? "",
        bytes: new Uint8Array(await req.arrayBuffer()),
      });
      return Response.json({ Key: stored[1] });
    }
    const p = url.searchParams;
    switch (url.pathname) {
      case "/rest/v1/conversation_members":
        return Response.json(state.members.filter((m) =>
          (caller === "service" || m.user_id === caller) &&
          m.conversation_id === eq(p, "conversation_id") && m.user_id === eq(p, "user_id")
        ));
      case "/rest/v1/profiles":
        return Response.json(state.profiles.filter((r) => r.user_id === eq(p, "user_id")));
      case "/rest/v1/link_previews":
        if (caller !== "service") return Response.json({ message: "permission denied" }, { status: 403 });
        if (req.method === "POST") {
          const row = await req.json();
          state.previews.set(row.url, row);
          return new Response(null, { status: 201 });
        }
        return Response.json([...state.previews.values()].filter((r) => r.url === eq(p, "url")));
      case "/rest/v1/rpc/claim_push_jobs":
        if (caller !== "service") return Response.json({ message: "permission denied" }, { status: 403 });
        return Response.json(state.pushClaims.shift() ?? { jobs: 0, targets: [] });
      case "/rest/v1/rpc/remove_push_token":
        if (caller !== "service") return Response.json({ message: "permission denied" }, { status: 403 });
        state.removedPushTokens.push(await req.json());
        return new Response(null, { status: 204 });
      case "/rest/v1/link_preview_requests": {
        if (caller !== "service") return Response.json({ message: "permission denied" }, { status: 403 });
        const row = await req.json();
        state.previewRequests.add(`${row.url} ${row.user_id}`);
        return new Response(null, { status: 201 });
      }
    }
    return Response.json({ message: "not found" }, { status: 404 });
  });
  return {
    ...state,
    url: `http://127.0.0.1:${server.addr.port}`,
    close: () => server.shutdown(),
  };
}
