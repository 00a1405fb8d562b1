// Answers of the edge functions: JSON bodies and the cross-origin headers the page needs,
// since it calls from its own origin.

export const corsHeaders: Record<string, string> = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers": "authorization, x-client-info, apikey, content-type",
  "Access-Control-Allow-Methods": "POST, OPTIONS",
};

export function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { ...corsHeaders, "Content-Type": "application/json" },
  });
}

// A refusal: the ERR_ code leads the message, as everywhere in the backend.
export function refuse(status: number, code: string, explanation: string): Response {
  return json({ error: code, message: `${code}: ${explanation}` }, status);
}

// Preflight and method checks shared by the functions; null means "go on".
export function preflight(req: Request): Response | null {
  if (req.method === "OPTIONS") return new Response("ok", { headers: corsHeaders });
  if (req.method !== "POST") return refuse(405, "ERR_METHOD_NOT_ALLOWED", "use POST");
  return null;
}

// The JSON object of a request body, or null when it is none.
export async function readJsonObject(
  req: Request,
  maxBytes = 16384,
): Promise<Record<string, unknown> | null> {
  const text = await req.text();
  if (text.length > maxBytes) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function isUuid(value: unknown): value is string {
  return typeof value === "string" && uuidPattern.test(value);
}
