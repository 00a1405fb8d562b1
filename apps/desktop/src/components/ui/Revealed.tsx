import { useTranslation } from "react-i18next";
import { splitHidden } from "../../lib/ui/hiddenCharacters";

/**
 * Text a peer wrote, with characters that draw nothing or reorder text shown as marks. A name is
 * also isolated, so that it cannot reorder the text around it.
 */
export function Revealed({ text, name = false }: { text: string; name?: boolean }) {
  const { t } = useTranslation("app");
  const content = splitHidden(text, name).map((segment, index) =>
    segment.hidden ? (
      <span
        key={index}
        data-hidden-char={segment.hidden}
        title={t("peer_safety.hidden_character", { code: segment.hidden })}
        className="mx-px rounded bg-amber-400/30 px-0.5 font-mono text-[0.7em] not-italic"
      >
        {segment.hidden}
      </span>
    ) : (
      segment.text
    ),
  );
  return name ? <bdi>{content}</bdi> : <>{content}</>;
}
