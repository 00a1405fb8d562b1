// One HTTP exchange with a server whose address was already resolved and checked (checkTarget):
// the connection goes to that address and no name is looked up again, while the request still
// names the URL's host (Host header, TLS server name and certificate check). Redirects are not
// followed; the caller checks each hop itself.

import http from "node:http";
import https from "node:https";

export interface PinnedInit {
  method?: string;
  headers?: Record<string, string>;
  body?: Uint8Array;
  signal: AbortSignal; // ends the exchange, reading the answer included
  maxBytes: number; // how much of the answer's body is kept; the rest is not read
}

export interface PinnedResponse {
  status: number;
  headers: Headers;
  body: Uint8Array; // at most maxBytes
  truncated: boolean; // the body went on past maxBytes
}

type LookupCallback = (
  error: Error | null,
  address: string | Array<{ address: string; family: number }>,
  family?: number,
) => void;

function toHeaders(raw: http.IncomingHttpHeaders): Headers {
  const headers = new Headers();
  for (const [name, value] of Object.entries(raw)) {
    if (value === undefined) continue;
    for (const v of Array.isArray(value) ? value : [value]) headers.append(name, v);
  }
  return headers;
}

function joined(chunks: Uint8Array[], total: number): Uint8Array {
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export function pinnedRequest(url: URL, address: string, init: PinnedInit): Promise<PinnedResponse> {
  const transport = url.protocol === "https:" ? https : http;
  return new Promise<PinnedResponse>((resolve, reject) => {
    const family = address.includes(":") ? 6 : 4;
    const lookup = (_host: string, options: { all?: boolean } | number, callback: LookupCallback) => {
      // A connection refused before it starts (as by the runtime's permissions) fails this request.
      try {
        if (typeof options === "object" && options?.all) callback(null, [{ address, family }]);
        else callback(null, address, family);
      } catch (e) {
        queueMicrotask(() => request.destroy(e as Error));
      }
    };
    let settled = false;
    const settle = (fn: () => void) => {
      if (settled) return;
      settled = true;
      init.signal.removeEventListener("abort", onAbort);
      fn();
    };
    const request = transport.request({
      host: url.hostname.replace(/^\[|\]$/g, ""),
      port: url.port || (url.protocol === "https:" ? 443 : 80),
      path: `${url.pathname}${url.search}`,
      method: init.method ?? "GET",
      headers: { "Accept-Encoding": "identity", ...init.headers },
      lookup,
      agent: false,
    }, (response) => {
      const chunks: Uint8Array[] = [];
      let total = 0;
      const done = (truncated: boolean) =>
        settle(() => {
          resolve({
            status: response.statusCode ?? 0,
            headers: toHeaders(response.headers),
            body: joined(chunks, total),
            truncated,
          });
          if (truncated) response.destroy();
        });
      if (init.maxBytes <= 0) return done(true);
      response.on("data", (chunk: Uint8Array) => {
        if (settled) return;
        const room = init.maxBytes - total;
        chunks.push(chunk.subarray(0, room));
        total += Math.min(room, chunk.length);
        if (chunk.length > room) done(true);
      });
      response.on("end", () => done(false));
      response.on("error", (e: Error) => settle(() => reject(e)));
    });
    const onAbort = () => {
      const reason = init.signal.reason instanceof Error ? init.signal.reason : new Error("aborted");
      settle(() => reject(reason));
      request.destroy(reason);
    };
    if (init.signal.aborted) return onAbort();
    init.signal.addEventListener("abort", onAbort);
    request.on("error", (e: Error) => settle(() => reject(e)));
    request.end(init.body);
  });
}
