// Entry point of the edge function "push-sender".
import { createHandler, senderSettings } from "./handler.ts";

Deno.serve(createHandler(await senderSettings((name) => Deno.env.get(name))));
