import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useLinkPreview } from "../../../hooks/useLinkPreview";
import { hasPreviewContent } from "../../../lib/messages/linkPreview";

/** The card under a message with a web address: site, title, description and image, when known. */
export function LinkPreviewCard({ url, mine }: { url: string; mine: boolean }) {
  const { t } = useTranslation("app");
  const preview = useLinkPreview(url);
  const [imageFailed, setImageFailed] = useState(false);
  if (!hasPreviewContent(preview)) return null;
  return (
    <a
      href={url}
      target="_blank"
      rel="noopener noreferrer"
      data-link-preview=""
      aria-label={t("link_preview.label", { title: preview.title ?? preview.siteName ?? url })}
      className={`mt-1.5 flex max-w-[320px] gap-2 overflow-hidden rounded-lg border ${
        mine ? "border-white/30 bg-white/10" : "border-line bg-surface-2"
      }`}
    >
      {preview.imageUrl && !imageFailed ? (
        <img
          src={preview.imageUrl}
          alt=""
          loading="lazy"
          onError={() => setImageFailed(true)}
          className="h-20 w-20 shrink-0 object-cover"
        />
      ) : null}
      <span className="flex min-w-0 flex-col justify-center gap-0.5 py-1.5 pr-2 text-xs">
        {preview.siteName ? (
          <span className="truncate uppercase tracking-wide opacity-70">{preview.siteName}</span>
        ) : null}
        {preview.title ? <span className="line-clamp-2 text-sm font-semibold">{preview.title}</span> : null}
        {preview.description ? <span className="line-clamp-2 opacity-75">{preview.description}</span> : null}
      </span>
    </a>
  );
}
