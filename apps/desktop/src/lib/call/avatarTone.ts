// A user's colour in call views: the same on every device, from the user id alone.

export type AvatarTone = "violet" | "amber" | "rose" | "teal";
const tones: readonly AvatarTone[] = ["violet", "amber", "rose", "teal"];

export function avatarToneFor(userId: string): AvatarTone {
  let h = 0;
  for (let i = 0; i < userId.length; i += 1) h = (Math.imul(h, 31) + userId.charCodeAt(i)) >>> 0;
  return tones[h % 4]!;
}

export const tileAvatarClass: Record<AvatarTone, string> = {
  violet: "bg-violet-200 text-violet-800 dark:bg-violet-900/60 dark:text-violet-200",
  amber: "bg-amber-200 text-amber-900 dark:bg-amber-900/60 dark:text-amber-200",
  rose: "bg-rose-200 text-rose-900 dark:bg-rose-900/60 dark:text-rose-200",
  teal: "bg-teal-200 text-teal-900 dark:bg-teal-900/60 dark:text-teal-200",
};

export const cardAvatarClass: Record<AvatarTone, string> = {
  violet: "bg-violet-500/90 text-white",
  amber: "bg-amber-500/90 text-white",
  rose: "bg-rose-500/90 text-white",
  teal: "bg-teal-500/90 text-white",
};

/** The first character of the trimmed name in upper case, "?" for an empty one. */
export function initialOf(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : "?";
}
