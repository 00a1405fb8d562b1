import { describe, expect, it } from "vitest";
import { avatarObjectPath, avatarObjectPathOf, ownAvatarUrl, squareCrop } from "./avatar";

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

  const backend = "http://127.0.0.1:54400";
  const user = "5d1f3a2b-0000-4000-8000-000000000001";
  const own = `${backend}/storage/v1/object/public/profile-avatars/${avatarObjectPath(user, "image/webp")}`;
  it.each([
    ["an avatar of this backend's bucket", own, true],
    ["another server", `https://tracker.example/${user}/a.webp`, false],
    [
      "a loopback service on another port",
      `http://127.0.0.1:8080/storage/v1/object/public/profile-avatars/${user}/a.webp`,
      false,
    ],
    [
      "another bucket of this backend",
      `${backend}/storage/v1/object/public/link-preview-images/${user}/a.webp`,
      false,
    ],
    [
      "a step out of the bucket",
      `${backend}/storage/v1/object/public/profile-avatars/../../../rest/v1/x`,
      false,
    ],
    [
      "an address with a query",
      `${backend}/storage/v1/object/public/profile-avatars/${user}/a.webp?x=1`,
      false,
    ],
    [
      "a picture that is no avatar",
      `${backend}/storage/v1/object/public/profile-avatars/${user}/a.svg`,
      false,
    ],
    ["no address", "not a url", false],
  ])("loads %s: %s", (_name, url, loaded) => {
    expect(ownAvatarUrl(url, backend)).toBe(loaded ? url : null);
  });
});
