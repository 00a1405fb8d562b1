import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useLinkPreview } from "../../../hooks/useLinkPreview";
import { hasPreviewContent, previewImageUrl } from "../../../lib/messages/linkPreview";
import { revealHidden } from "../../../lib/ui/hiddenCharacters";
import { Revealed } from "../../ui/Revealed";

/** The card under a message with a web address: site, title, description and image, when known. */
export function LinkPreviewCard({ url, mine }: { url: string; mine: boolean }) {
  const { t } = useTranslation("app");
  const preview = useLinkPreview(url);
  const [imageFailed, setImageFailed] = useState(false);
  if (!hasPreviewContent(preview)) return null;
  const image = previewImageUrl(preview.imageUrl);
  return (
    <a
      href={url}
      target="_blank"
      rel="noopener noreferrer"
      data-link-preview=""
      aria-label={t("link_preview.label", { title: revealHidden(preview.title ?? preview.siteName ?? url) })}
      className={`mt-1.5 flex max-w-[320px] gap-2 overflow-hidden rounded-lg border ${
        mine ? "border-white/30 bg-white/10" : "border-line bg-surface-2"
      }`}
    >
      {image && !imageFailed ? (
        <img
          src={image}
          alt=""
          loading="lazy"
          onError={() => setImageFailed(true)}
          className="h-20 w-20 shrink-0 object-cover"
        />
      ) : null}
      <span className="flex min-w-0 flex-col justify-center gap-0.5 py-1.5 pr-2 text-xs">
        {preview.siteName ? (
          <span className="truncate uppercase tracking-wide opacity-70">
            <Revealed text={preview.siteName} name />
          </span>
        ) : null}
        {preview.title ? (
          <span className="line-clamp-2 text-sm font-semibold [overflow-wrap:anywhere]">
            <Revealed text={preview.title} />
          </span>
        ) : null}
        {preview.description ? (
          <span className="line-clamp-2 opacity-75 [overflow-wrap:anywhere]">
            <Revealed text={preview.description} />
          </span>
        ) : null}
      </span>
    </a>
  );
}
