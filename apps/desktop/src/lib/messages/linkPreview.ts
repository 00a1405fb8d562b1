import type { SupabaseClient } from "@supabase/supabase-js";
import { publicObjectUrl } from "../backend/publicObjectUrl";

// Link previews come from the backend: a stored row of link_previews, else the og-preview
// function. The page never fetches a foreign page itself, nor a foreign picture: the preview
// function stores the page's image in the backend's own bucket, and only such an image is shown.
// Results, failures included, are kept for the page's life, and concurrent lookups of one
// address share one request.

export interface LinkPreview {
  url: string;
  title: string | null;
  description: string | null;
  imageUrl: string | null;
  siteName: string | null;
  ok: boolean;
}

interface LinkPreviewRow {
  url: string;
  title: string | null;
  description: string | null;
  image_url: string | null;
  site_name: string | null;
  ok: boolean;
  fetched_at: string;
}

const urlPattern = /https?:\/\/[^\s<>"']*/i;

/** The first web address of a text (trailing punctuation included), or null. */
export function firstUrl(text: string): string | null {
  return urlPattern.exec(text)?.[0] ?? null;
}

const previewImagePattern = /^[0-9a-f]{64}\.(png|jpg|gif|webp)$/;

/** A preview's image when the backend stored it (its public preview bucket), else null. */
export const previewImageUrl = (url: string | null | undefined, backendUrl?: string): string | null =>
  publicObjectUrl(url, "link-preview-images", previewImagePattern, backendUrl);

/** Whether a preview has anything to show. */
export function hasPreviewContent(preview: LinkPreview | null): preview is LinkPreview {
  return Boolean(preview?.ok && (preview.title || preview.description || previewImageUrl(preview.imageUrl)));
}

export interface LinkPreviewFetcher {
  fetch(url: string): Promise<LinkPreview | null>;
  /** The remembered result: undefined when the address was never looked up. */
  known(url: string): LinkPreview | null | undefined;
}

export function createLinkPreviewFetcher(client: () => SupabaseClient): LinkPreviewFetcher {
  const memo = new Map<string, LinkPreview | null>();
  const inFlight = new Map<string, Promise<LinkPreview | null>>();

  const lookup = async (url: string): Promise<LinkPreview | null> => {
    const backend = client();
    const stored = await backend
      .from("link_previews")
      .select("url, title, description, image_url, site_name, ok, fetched_at")
      .eq("url", url)
      .limit(1)
      .maybeSingle()
      .then(
        (reply) => (reply.error ? null : (reply.data as LinkPreviewRow | null)),
        () => null,
      );
    if (stored?.ok) {
      const preview: LinkPreview = {
        url: stored.url,
        title: stored.title,
        description: stored.description,
        imageUrl: stored.image_url,
        siteName: stored.site_name,
        ok: true,
      };
      memo.set(url, preview);
      return preview;
    }
    try {
      const { data, error } = await backend.functions.invoke<LinkPreview>("og-preview", { body: { url } });
      const preview = !error && data?.ok ? data : null;
      memo.set(url, preview);
      return preview;
    } catch {
      memo.set(url, null);
      return null;
    }
  };

  return {
    known: (url) => memo.get(url),
    fetch(url) {
      if (memo.has(url)) return Promise.resolve(memo.get(url) ?? null);
      let pending = inFlight.get(url);
      if (!pending) {
        pending = lookup(url).finally(() => inFlight.delete(url));
        inFlight.set(url, pending);
      }
      return pending;
    },
  };
}
