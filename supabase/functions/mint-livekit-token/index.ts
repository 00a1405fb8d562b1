// Entry point of the edge function "mint-livekit-token".
import { createHandler, mintSettings } from "./handler.ts";

Deno.serve(createHandler(mintSettings((name) => Deno.env.get(name))));
