export interface AvatarProps {
  url: string | null;
  displayName?: string;
  className?: string;
  fallbackClass?: string;
  alt?: string;
}

/** The letter of a letter avatar: the first character after trimming, upper-cased, else "?". */
export function avatarInitial(displayName: string | undefined): string {
  const first = Array.from((displayName ?? "").trim())[0];
  return first ? first.toUpperCase() : "?";
}

export function Avatar({
  url,
  displayName,
  className = "h-10 w-10",
  fallbackClass = "bg-accent/20 text-accent",
  alt,
}: AvatarProps) {
  if (url) {
    return (
      <img
        src={url}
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
