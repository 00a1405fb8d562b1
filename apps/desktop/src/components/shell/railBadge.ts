/** The badge of a rail link: nothing for 0, the count up to 99, then "99+". */
export function railBadgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? "99+" : String(Math.floor(count));
}
