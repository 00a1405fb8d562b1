// Entry point of the edge function "og-preview".
import { createHandler, previewSettings } from "./handler.ts";

Deno.serve(createHandler(previewSettings((name) => Deno.env.get(name))));
