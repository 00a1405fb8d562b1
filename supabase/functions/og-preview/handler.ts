// Link previews: fetches a page's preview metadata for a signed-in user and stores it in
// link_previews (and who asked, in link_preview_requests); the page's image is fetched here too
// and kept in the backend's own storage, so readers never fetch an address a page chose. Only
// public addresses are fetched, each name resolved once and connected to as checked, at every
// redirect, with limits on time and size; OG_PREVIEW_ALLOW_HOSTS names host:port pairs that may
// be fetched even so (local tests).

import { type BackendSettings, backendSettings, rest, restRows } from "../_shared/backend.ts";
import { admitSignedIn } from "../_shared/caller.ts";
import { json, refuse } from "../_shared/http.ts";
import { intSetting } from "../_shared/settings.ts";
import { pinnedRequest, type PinnedResponse } from "../_shared/pinned.ts";
import {
  checkTarget,
  dnsResolver,
  parseAllowHosts,
  RefusedAddress,
  type Resolver,
} from "../_shared/target.ts";
import { charsetOf, declaredCharset, extractMeta, type PageMeta } from "./html.ts";

export { checkTarget, RefusedAddress };

export interface PreviewSettings {
  backend: BackendSettings & { serviceRoleKey: string };
  allowHosts: Set<string>; // OG_PREVIEW_ALLOW_HOSTS: "127.0.0.1:8080,[::1]:8080"; empty by default
  timeoutMs: number; // OG_PREVIEW_TIMEOUT_MS, default 5000: the whole fetch, redirects included
  maxBytes: number; // OG_PREVIEW_MAX_BYTES, default 524288: how much of a page is read
  maxRedirects: number; // OG_PREVIEW_MAX_REDIRECTS, default 5
  maxImageBytes: number; // OG_PREVIEW_MAX_IMAGE_BYTES, default 1048576: the largest preview image kept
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
      maxImageBytes: intSetting(env, "OG_PREVIEW_MAX_IMAGE_BYTES", 1048576, 1024, 1048576),
      cacheSeconds: intSetting(env, "OG_PREVIEW_CACHE_SECONDS", 86400, 0, 31536000),
    };
  } catch (e) {
    return (e as Error).message;
  }
}

// The page's character set: from its content type, else from a meta tag near the top, else
// UTF-8; labels the decoder does not know fall back to UTF-8 as well.
export function pageCharset(contentType: string | null, head: Uint8Array): string {
  const declared = charsetOf(contentType ?? "") ??
    declaredCharset(new TextDecoder("latin1").decode(head.subarray(0, 2048)));
  if (declared) {
    try {
      return new TextDecoder(declared).encoding;
    } catch {
      // an unknown label
    }
  }
  return "utf-8";
}

const userAgent = "QuorvinLinkPreview/1.0";

interface Fetched {
  url: URL;
  response: PinnedResponse | null; // null: redirects went on past the limit
}

// Fetches an address, following redirects by hand so every hop is resolved once and checked.
async function fetchChecked(
  start: URL,
  settings: PreviewSettings,
  resolve: Resolver,
  signal: AbortSignal,
  accept: string,
  maxBytes: number,
): Promise<Fetched> {
  let url = start;
  for (let hop = 0;; hop++) {
    const address = await checkTarget(url, settings, resolve, signal);
    const response = await pinnedRequest(url, address, {
      headers: { "User-Agent": userAgent, Accept: accept },
      signal,
      maxBytes,
    });
    const location = response.headers.get("location");
    if (response.status >= 300 && response.status < 400 && location) {
      if (hop >= settings.maxRedirects) return { url, response: null };
      url = new URL(location, url);
      continue;
    }
    return { url, response };
  }
}

export interface FetchedPage {
  finalUrl: string;
  meta: PageMeta | null; // null: the page could not be read as HTML
}

export async function fetchPage(
  start: URL,
  settings: PreviewSettings,
  resolve: Resolver,
  signal: AbortSignal = AbortSignal.timeout(settings.timeoutMs),
): Promise<FetchedPage> {
  const { url, response } = await fetchChecked(
    start,
    settings,
    resolve,
    signal,
    "text/html,application/xhtml+xml",
    settings.maxBytes,
  );
  const type = response?.headers.get("content-type") ?? "";
  if (
    !response || response.status < 200 || response.status > 299 ||
    !/^(text\/html|application\/xhtml\+xml)/i.test(type)
  ) {
    return { finalUrl: url.href, meta: null };
  }
  const html = new TextDecoder(pageCharset(type, response.body)).decode(response.body);
  return { finalUrl: url.href, meta: extractMeta(html, url.href) };
}

export const previewImageBucket = "link-preview-images";

// The image types a preview shows, known by their first bytes whatever the server calls them.
const imageKinds: Array<{ type: string; ext: string; test: (b: Uint8Array) => boolean }> = [
  {
    type: "image/png",
    ext: "png",
    test: (b) => b.length > 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47,
  },
  {
    type: "image/jpeg",
    ext: "jpg",
    test: (b) => b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff,
  },
  {
    type: "image/gif",
    ext: "gif",
    test: (b) =>
      b.length > 6 && new TextDecoder("latin1").decode(b.subarray(0, 6)).match(/^GIF8[79]a$/) !== null,
  },
  {
    type: "image/webp",
    ext: "webp",
    test: (b) => {
      const text = new TextDecoder("latin1").decode(b.subarray(0, 12));
      return b.length > 12 && text.startsWith("RIFF") && text.endsWith("WEBP");
    },
  },
];

export function sniffImage(bytes: Uint8Array): { type: string; ext: string } | null {
  const kind = imageKinds.find((k) => k.test(bytes));
  return kind ? { type: kind.type, ext: kind.ext } : null;
}

const hex = (bytes: ArrayBuffer) =>
  Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, "0")).join("");

// Fetches a page's preview image like the page itself and stores it in the backend's public
// bucket; the preview then names the stored copy, so no reader's page ever fetches the address
// the page gave. Objects are named by a digest keyed with the service key: equal images share
// one object, and nobody can tell from outside which images were stored. Null: no usable image.
export async function storePreviewImage(
  address: string,
  settings: PreviewSettings,
  resolve: Resolver,
  signal: AbortSignal,
): Promise<string | null> {
  try {
    const { response } = await fetchChecked(
      new URL(address),
      settings,
      resolve,
      signal,
      "image/png,image/jpeg,image/gif,image/webp",
      settings.maxImageBytes,
    );
    if (!response || response.status < 200 || response.status > 299 || response.truncated) return null;
    const kind = sniffImage(response.body);
    if (!kind) return null;
    const { backend } = settings;
    const key = await crypto.subtle.importKey(
      "raw",
      new TextEncoder().encode(backend.serviceRoleKey),
      { name: "HMAC", hash: "SHA-256" },
      false,
      ["sign"],
    );
    const name = `${
      hex(await crypto.subtle.sign("HMAC", key, response.body as Uint8Array<ArrayBuffer>))
    }.${kind.ext}`;
    const stored = await fetch(`${backend.url}/storage/v1/object/${previewImageBucket}/${name}`, {
      method: "POST",
      headers: {
        apikey: backend.serviceRoleKey,
        Authorization: `Bearer ${backend.serviceRoleKey}`,
        "Content-Type": kind.type,
        "Cache-Control": "max-age=86400",
        "x-upsert": "true",
      },
      body: response.body as Uint8Array<ArrayBuffer>,
      signal,
    });
    if (!stored.ok) {
      console.error(
        `og-preview: storing an image failed: ${stored.status} ${(await stored.text()).slice(0, 200)}`,
      );
      return null;
    }
    await stored.body?.cancel();
    return `${backend.url}/storage/v1/object/public/${previewImageBucket}/${name}`;
  } catch (e) {
    if (!(e instanceof RefusedAddress)) console.error(`og-preview: an image failed: ${(e as Error).message}`);
    return null;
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
      // One time limit for the page and its image, whatever the hops and lookups on the way.
      const signal = AbortSignal.timeout(config.timeoutMs);
      let page: FetchedPage;
      try {
        page = await fetchPage(target, config, resolve, signal);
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
      const imageUrl = meta?.imageUrl
        ? await storePreviewImage(meta.imageUrl, config, resolve, signal)
        : null;
      row = {
        url: address,
        title: meta?.title ?? null,
        description: meta?.description ?? null,
        image_url: imageUrl,
        site_name: meta?.siteName ?? null,
        ok: !!meta && !!(meta.title || meta.description || imageUrl),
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
