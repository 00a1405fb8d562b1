import type { CallTileModel } from "./tiles";

// How the call view lays its tiles out.

export interface GridShape {
  cols: number;
  rows: number;
}

export const fullscreenPageSize = 12;

export function gridShapeFor(n: number): GridShape {
  if (n <= 1) return { cols: 1, rows: 1 };
  if (n === 2) return { cols: 2, rows: 1 };
  if (n === 3) return { cols: 3, rows: 1 };
  if (n === 4) return { cols: 2, rows: 2 };
  if (n <= 6) return { cols: 3, rows: 2 };
  if (n <= 9) return { cols: 3, rows: 3 };
  return { cols: 4, rows: 3 };
}

const colClass: Record<number, string> = {
  1: "grid-cols-1",
  2: "grid-cols-2",
  3: "grid-cols-3",
  4: "grid-cols-4",
};
const rowClass: Record<number, string> = { 1: "grid-rows-1", 2: "grid-rows-2", 3: "grid-rows-3" };

/** The grid's classes for n tiles; past twelve, further tiles continue in further rows. */
export function gridClassFor(n: number): string {
  const { cols, rows } = gridShapeFor(n);
  return `${colClass[cols]!} ${rowClass[rows]!}`;
}

/** Own tiles first, then speakers (a speaking sharer's screen too), other screens, the rest. */
export function sortFullscreenTiles(
  tiles: readonly CallTileModel[],
  activeSpeakers: ReadonlySet<string>,
): CallTileModel[] {
  const rank = (t: CallTileModel) =>
    t.self ? 3 : activeSpeakers.has(t.userId) ? 2 : t.kind === "screen" ? 1 : 0;
  return tiles
    .map((tile, index) => ({ tile, index }))
    .sort((a, b) => rank(b.tile) - rank(a.tile) || a.index - b.index)
    .map((e) => e.tile);
}

/** Pages of the full-window grid; a page past the end falls back to the first. */
export function pageOf<T>(
  items: readonly T[],
  page: number,
  size = fullscreenPageSize,
): { items: T[]; page: number; pages: number } {
  const pages = Math.max(1, Math.ceil(items.length / size));
  const current = page >= pages ? 0 : page;
  return { items: items.slice(current * size, current * size + size), page: current, pages };
}
