// A fixture edge function that takes a minute to start listening, so a stop meets it booting.
await new Promise((resolve) => setTimeout(resolve, 60_000));
Deno.serve(() => new Response("ready"));
