import { useEffect, useState } from "react";
import { createLinkPreviewFetcher, type LinkPreview } from "../lib/messages/linkPreview";
import { supabaseClient } from "../lib/backend/supabaseClient";

const previews = createLinkPreviewFetcher(() => supabaseClient);

/** The preview of an address: a remembered one at once, else when the lookup ends. */
export function useLinkPreview(url: string | null): LinkPreview | null {
  const [state, setState] = useState<{ url: string | null; preview: LinkPreview | null }>(() => ({
    url,
    preview: url ? (previews.known(url) ?? null) : null,
  }));
  useEffect(() => {
    if (!url) return;
    let mounted = true;
    void previews.fetch(url).then((preview) => {
      if (mounted) setState({ url, preview });
    });
    return () => {
      mounted = false;
    };
  }, [url]);
  if (!url) return null;
  return state.url === url ? state.preview : (previews.known(url) ?? null);
}
