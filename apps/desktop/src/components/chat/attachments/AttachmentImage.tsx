import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { makeThumbnail } from "../../../lib/attachments/imageCompression";
import type { AttachmentHandle } from "../../../lib/messages/payload";
import { AttachmentError } from "./AttachmentError";
import { AttachmentPlaceholder } from "./AttachmentPlaceholder";
import { ImageLightbox } from "./ImageLightbox";
import { useAttachment } from "./loadAttachment";
import { useObjectUrl } from "./useObjectUrl";

/** An image in the bubble: a small thumbnail of a large picture, the full one in the lightbox. */
/** compact: a tile of the media drawer, at most 144 px high. */
export function AttachmentImage({
  handle,
  compact = false,
}: {
  handle: AttachmentHandle;
  compact?: boolean;
}) {
  const { t } = useTranslation("app");
  const load = useAttachment(handle);
  const full = load.state === "ready" ? load.blob : null;
  const [thumbnail, setThumbnail] = useState<Blob | null>(null);
  const [open, setOpen] = useState(false);

  // Made anew each time the image loads; the full image shows until it is there.
  useEffect(() => {
    setThumbnail(null);
    if (!full) return;
    let alive = true;
    void makeThumbnail(full).then((thumb) => alive && setThumbnail(thumb));
    return () => {
      alive = false;
    };
  }, [full]);

  const fullUrl = useObjectUrl(full);
  const thumbUrl = useObjectUrl(thumbnail);

  if (load.state === "failed") return <AttachmentError message={load.message} />;
  if (!fullUrl) {
    return <AttachmentPlaceholder className="h-28 w-28" />;
  }
  return (
    <>
      <button
        type="button"
        aria-label={t("attachments.open_image")}
        onClick={() => setOpen(true)}
        className="block max-w-full overflow-hidden rounded-lg"
      >
        <img
          src={thumbUrl ?? fullUrl}
          alt={t("attachments.image_alt")}
          loading="lazy"
          decoding="async"
          data-thumbnail={thumbUrl ? "" : undefined}
          className={`${compact ? "max-h-36" : "max-h-80"} max-w-full object-contain`}
        />
      </button>
      {open ? <ImageLightbox url={fullUrl} onClose={() => setOpen(false)} /> : null}
    </>
  );
}
