import { describe, expect, it } from "vitest";
import { avatarObjectPath, avatarObjectPathOf, squareCrop } from "./avatar";

describe("avatar", () => {
  it.each([
    [2000, 1000, { sx: 500, sy: 0, side: 1000, out: 512 }],
    [300, 200, { sx: 50, sy: 0, side: 200, out: 200 }],
    [512, 900, { sx: 0, sy: 194, side: 512, out: 512 }],
  ])("a %i×%i image gives the centred square %j", (w, h, crop) => expect(squareCrop(w, h)).toEqual(crop));

  it("names each upload anew under the user's folder", () => {
    const path = avatarObjectPath("u1", "image/webp", 36 ** 3);
    expect(path).toMatch(/^u1\/1000-[0-9a-z]{6}\.webp$/);
    expect(avatarObjectPath("u1", "image/jpeg")).toMatch(/\.jpg$/);
  });

  it.each([
    ["http://127.0.0.1:54400/storage/v1/object/public/profile-avatars/u1/a-b.webp", "u1/a-b.webp"],
    ["http://h/storage/v1/object/public/profile-avatars/u1/a.jpg?t=1", "u1/a.jpg"],
    ["https://cdn.example.com/u1/a.webp", null],
    ["http://h/storage/v1/object/public/chat-attachments/u1/a.webp", null],
  ])("the URL %s names the object %j", (url, path) => expect(avatarObjectPathOf(url)).toBe(path));
});
