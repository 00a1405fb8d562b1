import { describe, expect, it } from "vitest";
import { handleToCopy, popoverPosition, shownPresence } from "./userPopover";

describe("the profile card", () => {
  it.each([
    ["at the pointer", 100, 100, { left: 100, top: 100 }],
    ["at the right edge of a 1000 px window", 990, 100, { left: 672, top: 100 }],
    ["at the bottom of an 800 px window", 100, 790, { left: 100, top: 522 }],
    ["above and left of the window", -20, -5, { left: 8, top: 8 }],
  ])("opens %s", (_, x, y, place) => {
    expect(popoverPosition(x, y, 1000, 800)).toEqual(place);
  });

  it.each([
    [{ username: "anna" }, "@anna"],
    [{ username: "" }, "user-1"],
    [null, "user-1"],
  ])("copies the handle of %j as %s", (profile, copied) => {
    expect(handleToCopy(profile, "user-1")).toBe(copied);
  });

  it.each([
    ["online", "online"],
    ["dnd", "dnd"],
    ["invisible", "offline"],
    [undefined, "offline"],
  ] as const)("shows %s as %s", (state, shown) => {
    expect(shownPresence(state)).toBe(shown);
  });
});
