// A fixture edge function: answers with what it was sent, and fails on request.
Deno.serve(async (req: Request) => {
  const body = req.method === "POST" ? await req.json().catch(() => null) : null;
  if (body?.fail) {
    return new Response(JSON.stringify({ error: "ERR_NOT_MEMBER" }), {
      status: 400,
      headers: { "content-type": "application/json" },
    });
  }
  return new Response(
    JSON.stringify({
      method: req.method,
      path: new URL(req.url).pathname,
      body,
      authorized: req.headers.get("authorization")?.startsWith("Bearer ") ?? false,
      hasUrl: Boolean(Deno.env.get("SUPABASE_URL")),
    }),
    { headers: { "content-type": "application/json" } },
  );
});
