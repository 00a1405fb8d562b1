import { ownAvatarUrl } from "../../lib/account/avatar";
import { splitHidden } from "../../lib/ui/hiddenCharacters";

export interface AvatarProps {
  url: string | null;
  displayName?: string;
  className?: string;
  fallbackClass?: string;
  alt?: string;
}

/**
 * The letter of a letter avatar: the first character after trimming, upper-cased, else "?".
 * Characters that draw nothing are passed over.
 */
export function avatarInitial(displayName: string | undefined): string {
  const visible = splitHidden(displayName ?? "", true)
    .filter((s) => !s.hidden)
    .map((s) => s.text)
    .join("");
  const first = Array.from(visible.trim())[0];
  return first ? first.toUpperCase() : "?";
}

export function Avatar({
  url,
  displayName,
  className = "h-10 w-10",
  fallbackClass = "bg-accent/20 text-accent",
  alt,
}: AvatarProps) {
  // Only pictures of this backend's avatar bucket are loaded; any other address is a letter.
  const own = ownAvatarUrl(url);
  if (own) {
    return (
      <img
        src={own}
        alt={alt ?? displayName ?? ""}
        draggable={false}
        className={`${className} shrink-0 rounded-full object-cover`}
      />
    );
  }
  return (
    <div
      className={`${className} ${fallbackClass} flex shrink-0 select-none items-center justify-center rounded-full font-semibold`}
      aria-hidden={alt ? undefined : true}
      aria-label={alt}
      role={alt ? "img" : undefined}
    >
      {avatarInitial(displayName)}
    </div>
  );
}
