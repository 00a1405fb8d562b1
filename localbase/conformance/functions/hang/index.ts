// A fixture edge function that takes its request and never answers, as a stuck function would.
Deno.serve((req: Request) => {
  void req.body?.cancel();
  return new Promise<Response>(() => {});
});
