import type { SupabaseClient } from "@supabase/supabase-js";
import { backendConfig } from "../backend/config";
import { describe, expect, it, vi } from "vitest";
import { fakeSupabase, type Reply } from "../../test/fakeSupabase";
import {
  createLinkPreviewFetcher,
  firstUrl,
  hasPreviewContent,
  previewImageUrl,
  type LinkPreview,
} from "./linkPreview";

describe("firstUrl", () => {
  it.each([
    ["see https://a.example/x and http://b.example", "https://a.example/x"],
    ["it is at https://a.example/page.", "https://a.example/page."],
    ["(HTTPS://A.EXAMPLE/Path)", "HTTPS://A.EXAMPLE/Path)"],
    ['<a href="http://a.example/q?x=1">', "http://a.example/q?x=1"],
    ["'http://a.example'", "http://a.example"],
    ["www.a.example and a.example/x", null],
    ["ftp://a.example", null],
    ["http:/broken", null],
    ["", null],
  ])("%j → %j", (text, url) => {
    expect(firstUrl(text)).toBe(url);
  });
});

const page: LinkPreview = {
  url: "https://a.example",
  title: "A",
  description: null,
  imageUrl: null,
  siteName: "a.example",
  ok: true,
};

function backend(row: Reply, answer: () => Promise<{ data: unknown; error: unknown }>) {
  const { client, calls } = fakeSupabase(() => row);
  const invoke = vi.fn(answer);
  (client as unknown as { functions: unknown }).functions = { invoke };
  return { client: client as SupabaseClient, calls, invoke };
}

describe("fetching previews", () => {
  it("shares one lookup between concurrent callers and remembers the result", async () => {
    const { client, calls, invoke } = backend({ data: null }, async () => ({ data: page, error: null }));
    const previews = createLinkPreviewFetcher(() => client);
    const [a, b] = await Promise.all([previews.fetch(page.url), previews.fetch(page.url)]);
    expect(a).toEqual(page);
    expect(b).toBe(a);
    expect(await previews.fetch(page.url)).toBe(a);
    expect(calls).toHaveLength(1);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("og-preview", { body: { url: page.url } });
    expect(previews.known(page.url)).toEqual(page);
  });

  it("uses a stored row with ok true as it stands, without asking the function", async () => {
    const row = {
      url: page.url,
      title: "Stored",
      description: "d",
      image_url: "i",
      site_name: "s",
      ok: true,
      fetched_at: "x",
    };
    const { client, invoke } = backend({ data: row }, async () => ({ data: page, error: null }));
    const previews = createLinkPreviewFetcher(() => client);
    expect(await previews.fetch(page.url)).toEqual({
      url: page.url,
      title: "Stored",
      description: "d",
      imageUrl: "i",
      siteName: "s",
      ok: true,
    });
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    [
      "a stored row with ok false",
      { data: { ...page, ok: false } },
      async () => ({ data: { ...page, ok: false }, error: null }),
    ],
    [
      "a failed select and a function error",
      { error: { message: "down" } },
      async () => ({ data: null, error: new Error("x") }),
    ],
    ["a throwing function", { data: null }, async () => Promise.reject(new Error("network"))],
  ])("remembers no preview after %s, until the page reloads", async (_, row, answer) => {
    const { client, invoke } = backend(row, answer);
    const previews = createLinkPreviewFetcher(() => client);
    expect(await previews.fetch(page.url)).toBeNull();
    expect(await previews.fetch(page.url)).toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(previews.known(page.url)).toBeNull();
  });

  const stored = `${backendConfig.supabaseUrl}/storage/v1/object/public/link-preview-images/${"ab".repeat(32)}.png`;
  it.each([
    [{ ...page, title: null, siteName: "only a site" }, false],
    [{ ...page, title: null, imageUrl: stored }, true],
    // A picture anywhere else is never loaded, so it is nothing to show.
    [{ ...page, title: null, imageUrl: "https://a.example/i.png" }, false],
    [{ ...page, ok: false }, false],
    [null, false],
  ])("shows a card for %j: %s", (preview, shown) => {
    expect(hasPreviewContent(preview)).toBe(shown);
  });

  it.each([
    [stored, true],
    ["https://tracker.example/i.png", false],
    ["http://127.0.0.1:9/i.png", false],
    [`${backendConfig.supabaseUrl}/storage/v1/object/public/profile-avatars/${"ab".repeat(32)}.png`, false],
    [`${backendConfig.supabaseUrl}/storage/v1/object/public/link-preview-images/x.svg`, false],
    [`${stored}?track=1`, false],
  ])("loads the preview image %s: %s", (url, loaded) => {
    expect(previewImageUrl(url)).toBe(loaded ? url : null);
  });
});
