import { describe, expect, it } from "vitest";
import { avatarToneFor, initialOf } from "./avatarTone";
import { gridClassFor, pageOf, sortFullscreenTiles } from "./layout";
import type { CallTileModel } from "./tiles";

const tile = (userId: string, over: Partial<CallTileModel> = {}): CallTileModel => ({
  kind: "user",
  id: `user:${userId}`,
  userId,
  displayName: userId,
  avatarUrl: null,
  self: false,
  muted: false,
  deafened: false,
  video: false,
  videoTrack: null,
  sharing: false,
  remoteSharing: false,
  ...over,
});

describe("call layout", () => {
  it.each([
    [1, "grid-cols-1 grid-rows-1"],
    [2, "grid-cols-2 grid-rows-1"],
    [4, "grid-cols-2 grid-rows-2"],
    [5, "grid-cols-3 grid-rows-2"],
    [9, "grid-cols-3 grid-rows-3"],
    [10, "grid-cols-4 grid-rows-3"],
    [13, "grid-cols-4 grid-rows-3"],
  ])("gridClassFor(%i) = %s", (n, cls) => expect(gridClassFor(n)).toBe(cls));

  it("thirteen tiles page as 12 and 1, and a page past the end shows the first", () => {
    const tiles = Array.from({ length: 13 }, (_, i) => i);
    expect(pageOf(tiles, 0)).toMatchObject({ pages: 2, page: 0 });
    expect(pageOf(tiles, 1).items).toEqual([12]);
    expect(pageOf(tiles.slice(0, 5), 1)).toMatchObject({ page: 0, items: [0, 1, 2, 3, 4] });
  });

  it("full-window order: own tiles, speakers (a speaking sharer's screen too), screens, the rest; stable", () => {
    const tiles = [
      tile("a"),
      tile("b"),
      tile("b", { kind: "screen", id: "screen:b", remoteSharing: true }),
      tile("c", { kind: "screen", id: "screen:c", remoteSharing: true }),
      tile("me", { self: true }),
      tile("d"),
    ];
    expect(sortFullscreenTiles(tiles, new Set(["b"])).map((t) => t.id)).toEqual([
      "user:me",
      "user:b",
      "screen:b",
      "screen:c",
      "user:a",
      "user:d",
    ]);
  });

  it("avatar tones: the same for the same id, violet for the empty one; initials", () => {
    expect(avatarToneFor("")).toBe("violet");
    expect(avatarToneFor("5f1c0d4e-user")).toBe(avatarToneFor("5f1c0d4e-user"));
    expect(new Set(["a", "b", "c", "d"].map(avatarToneFor)).size).toBe(4);
    expect([initialOf("  anna "), initialOf(" "), initialOf("émile")]).toEqual(["A", "?", "É"]);
  });
});
