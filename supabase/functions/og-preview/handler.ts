// Link previews: fetches a page's preview metadata for a signed-in user and stores it in
// link_previews (and who asked, in link_preview_requests). Only public addresses are fetched,
// at every redirect, with limits on time and size; OG_PREVIEW_ALLOW_HOSTS names host:port pairs
// that may be fetched even so (local tests).

import { type BackendSettings, backendSettings, rest, restRows } from "../_shared/backend.ts";
import { admitSignedIn } from "../_shared/caller.ts";
import { json, refuse } from "../_shared/http.ts";
import { intSetting } from "../_shared/settings.ts";
import {
  checkTarget,
  dnsResolver,
  parseAllowHosts,
  RefusedAddress,
  type Resolver,
} from "../_shared/target.ts";
import { extractMeta, type PageMeta } from "./html.ts";

export { checkTarget, RefusedAddress };

export interface PreviewSettings {
  backend: BackendSettings & { serviceRoleKey: string };
  allowHosts: Set<string>; // OG_PREVIEW_ALLOW_HOSTS: "127.0.0.1:8080,[::1]:8080"; empty by default
  timeoutMs: number; // OG_PREVIEW_TIMEOUT_MS, default 5000: the whole fetch, redirects included
  maxBytes: number; // OG_PREVIEW_MAX_BYTES, default 524288: how much of a page is read
  maxRedirects: number; // OG_PREVIEW_MAX_REDIRECTS, default 5
  cacheSeconds: number; // OG_PREVIEW_CACHE_SECONDS, default 86400: how long a stored preview is reused
}

export function previewSettings(env: (name: string) => string | undefined): PreviewSettings | string {
  const backend = backendSettings(env);
  if (!backend?.serviceRoleKey) {
    return "SUPABASE_URL, SUPABASE_ANON_KEY and SUPABASE_SERVICE_ROLE_KEY are required";
  }
  try {
    return {
      backend: { ...backend, serviceRoleKey: backend.serviceRoleKey },
      allowHosts: parseAllowHosts(env("OG_PREVIEW_ALLOW_HOSTS")),
      timeoutMs: intSetting(env, "OG_PREVIEW_TIMEOUT_MS", 5000, 100, 30000),
      maxBytes: intSetting(env, "OG_PREVIEW_MAX_BYTES", 524288, 1024, 5242880),
      maxRedirects: intSetting(env, "OG_PREVIEW_MAX_REDIRECTS", 5, 0, 10),
      cacheSeconds: intSetting(env, "OG_PREVIEW_CACHE_SECONDS", 86400, 0, 31536000),
    };
  } catch (e) {
    return (e as Error).message;
  }
}

// The page's character set: from its content type, else from a meta tag near the top, else
// UTF-8; labels the decoder does not know fall back to UTF-8 as well.
export function pageCharset(contentType: string | null, head: Uint8Array): string {
  const declared = /charset\s*=\s*["']?([-\w:.]+)/i.exec(contentType ?? "")?.[1] ??
    /<meta[^>]+charset\s*=\s*["']?([-\w:.]+)/i.exec(new TextDecoder("latin1").decode(head.subarray(0, 2048)))
      ?.[1];
  if (declared) {
    try {
      return new TextDecoder(declared).encoding;
    } catch {
      // an unknown label
    }
  }
  return "utf-8";
}

async function readLimited(res: Response, maxBytes: number): Promise<string> {
  const reader = res.body?.getReader();
  if (!reader) return "";
  const chunks: Uint8Array[] = [];
  let total = 0;
  while (total < maxBytes) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value.subarray(0, maxBytes - total));
    total += Math.min(value.length, maxBytes - total);
  }
  await reader.cancel().catch(() => {});
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    bytes.set(c, at);
    at += c.length;
  }
  return new TextDecoder(pageCharset(res.headers.get("content-type"), bytes)).decode(bytes);
}

export interface FetchedPage {
  finalUrl: string;
  meta: PageMeta | null; // null: the page could not be read as HTML
}

// Fetches a page, following redirects by hand so every hop is checked.
export async function fetchPage(
  start: URL,
  settings: PreviewSettings,
  resolve: Resolver,
): Promise<FetchedPage> {
  const signal = AbortSignal.timeout(settings.timeoutMs);
  let url = start;
  for (let hop = 0;; hop++) {
    await checkTarget(url, settings, resolve);
    const res = await fetch(url, {
      redirect: "manual",
      signal,
      headers: { "User-Agent": "QuorvinLinkPreview/1.0", Accept: "text/html,application/xhtml+xml" },
    });
    if (res.status >= 300 && res.status < 400 && res.headers.has("location")) {
      await res.body?.cancel();
      if (hop >= settings.maxRedirects) return { finalUrl: url.href, meta: null };
      url = new URL(res.headers.get("location")!, url);
      continue;
    }
    const type = res.headers.get("content-type") ?? "";
    if (!res.ok || !/^(text\/html|application\/xhtml\+xml)/i.test(type)) {
      await res.body?.cancel();
      return { finalUrl: url.href, meta: null };
    }
    const html = await readLimited(res, settings.maxBytes);
    return { finalUrl: url.href, meta: extractMeta(html, url.href) };
  }
}

export interface LinkPreview {
  url: string;
  title: string | null;
  description: string | null;
  imageUrl: string | null;
  siteName: string | null;
  ok: boolean;
}

interface PreviewRow {
  url: string;
  title: string | null;
  description: string | null;
  image_url: string | null;
  site_name: string | null;
  ok: boolean;
  fetched_at: string;
}

function toPreview(row: PreviewRow): LinkPreview {
  return {
    url: row.url,
    title: row.title,
    description: row.description,
    imageUrl: row.image_url,
    siteName: row.site_name,
    ok: row.ok,
  };
}

export function createHandler(settings: PreviewSettings | string, resolve: Resolver = dnsResolver) {
  return async (req: Request): Promise<Response> => {
    const call = await admitSignedIn(req, "og-preview", settings, "link previews are not configured");
    if (call instanceof Response) return call;
    const { user, body } = call;
    const config = call.settings;
    const address = body?.url;
    let target: URL;
    try {
      if (typeof address !== "string" || address.length > 2048) throw new Error();
      target = new URL(address);
    } catch {
      return refuse(400, "ERR_BAD_REQUEST", "url must be an http or https address");
    }

    const service = config.backend.serviceRoleKey;
    const key = encodeURIComponent(address);
    const cached = await restRows<PreviewRow>(
      await rest(config.backend, service, `link_previews?select=*&url=eq.${key}`),
    );
    let row = typeof cached === "string" ? undefined : cached[0];
    const fresh = row && row.ok && Date.now() - Date.parse(row.fetched_at) < config.cacheSeconds * 1000;

    if (!fresh) {
      let page: FetchedPage;
      try {
        page = await fetchPage(target, config, resolve);
      } catch (e) {
        if (e instanceof RefusedAddress) {
          return json({
            url: address,
            title: null,
            description: null,
            imageUrl: null,
            siteName: null,
            ok: false,
            error: "ERR_PREVIEW_ADDRESS_REFUSED",
          }, 400);
        }
        page = { finalUrl: target.href, meta: null };
      }
      const meta = page.meta;
      row = {
        url: address,
        title: meta?.title ?? null,
        description: meta?.description ?? null,
        image_url: meta?.imageUrl ?? null,
        site_name: meta?.siteName ?? null,
        ok: !!meta && !!(meta.title || meta.description || meta.imageUrl),
        fetched_at: new Date().toISOString(),
      };
      const stored = await rest(config.backend, service, "link_previews?on_conflict=url", {
        method: "POST",
        body: row,
        prefer: "resolution=merge-duplicates,return=minimal",
      });
      if (!stored.ok) console.error(`og-preview: storing failed: ${stored.status} ${await stored.text()}`);
      else await stored.body?.cancel();
    }
    const asked = await rest(config.backend, service, "link_preview_requests?on_conflict=url,user_id", {
      method: "POST",
      body: { url: address, user_id: user.id },
      prefer: "resolution=ignore-duplicates,return=minimal",
    });
    if (!asked.ok) {
      console.error(`og-preview: recording the request failed: ${asked.status} ${await asked.text()}`);
    } else await asked.body?.cancel();
    return json(toPreview(row!));
  };
}
