// og-preview against a test page on loopback and the loopback stand-in of the backend. Loopback
// is reachable only through OG_PREVIEW_ALLOW_HOSTS; nothing leaves this machine.
import { createHandler, type PreviewSettings, previewSettings } from "../og-preview/handler.ts";
import { extractMeta } from "../og-preview/html.ts";
import { startStandIn } from "./standin.ts";
import { assert, assertEquals } from "./assert.ts";

const alice = "11111111-1111-4111-8111-111111111111";

const page = `<!doctype html><html><head>
<title>Fallback title</title>
<meta property="og:title" content="Quorvin &amp; friends">
<meta property='og:description' content="A page   about&#10;chat &#x263A;">
<meta content="/img/card.png" property="og:image">
<meta property="og:site_name" content="Example Site">
</head><body>${"x".repeat(100)}</body></html>`;

// The smallest PNG: one transparent pixel.
const png = Uint8Array.from(
  atob(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
  ),
  (c) => c.charCodeAt(0),
);

const htmlPage = (head: string) =>
  new Response(`<!doctype html><html><head>${head}</head><body></body></html>`, {
    headers: { "content-type": "text/html" },
  });

function startPages(redirectTo: () => string) {
  const hits = new Map<string, number>();
  let release: () => void = () => {};
  const hanging = new Promise<void>((r) => (release = r));
  const server = Deno.serve({ hostname: "127.0.0.1", port: 0, onListen() {} }, (req) => {
    const path = new URL(req.url).pathname;
    hits.set(path, (hits.get(path) ?? 0) + 1);
    switch (path) {
      case "/page":
        return new Response(page, { headers: { "content-type": "text/html; charset=utf-8" } });
      case "/img/card.png":
        // Called a picture or not, the bytes decide.
        return new Response(png, { headers: { "content-type": "application/octet-stream" } });
      case "/img/card.svg":
        return new Response('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>', {
          headers: { "content-type": "image/svg+xml" },
        });
      case "/svg-card":
        return htmlPage('<title>Vector</title><meta property="og:image" content="/img/card.svg">');
      case "/image-elsewhere":
        return htmlPage(`<title>Elsewhere</title><meta property="og:image" content="${redirectTo()}">`);
      case "/hostile":
        // A tag of one long attribute name: patterns that backtrack spend minutes on it.
        return htmlPage(`<meta ${"a".repeat(100_000)}><meta property="og:title" content="Still read">`);
      case "/hop":
        return new Response(null, { status: 302, headers: { location: "/page" } });
      case "/to-other":
        return new Response(null, { status: 302, headers: { location: redirectTo() } });
      case "/loop":
        return new Response(null, { status: 302, headers: { location: "/loop" } });
      case "/latin1":
        return new Response(
          Uint8Array.from(
            [...'<html><head><meta charset="iso-8859-1"><title>Caf\xe9</title></head></html>'].map((c) =>
              c.charCodeAt(0)
            ),
          ),
          { headers: { "content-type": "text/html" } },
        );
      case "/text":
        return new Response("plain", { headers: { "content-type": "text/plain" } });
      case "/big":
        return new Response(
          `<html><head>${"<!-- padding -->".repeat(10000)}<title>Too far</title></head></html>`,
          {
            headers: { "content-type": "text/html" },
          },
        );
      case "/slow":
        return new Response(
          new ReadableStream({
            async start(controller) {
              controller.enqueue(new TextEncoder().encode("<html><head>"));
              await hanging;
              controller.close();
            },
          }),
          { headers: { "content-type": "text/html" } },
        );
    }
    return new Response("missing", { status: 404 });
  });
  return {
    base: `http://127.0.0.1:${server.addr.port}`,
    port: server.addr.port,
    hits,
    close: async () => {
      release();
      await server.shutdown();
    },
  };
}

Deno.test("metadata extraction", () => {
  const meta = extractMeta(page, "http://127.0.0.1:1/a/page");
  assertEquals(meta, {
    title: "Quorvin & friends",
    description: "A page about chat ☺",
    imageUrl: "http://127.0.0.1:1/img/card.png",
    siteName: "Example Site",
  });
  assertEquals(
    extractMeta("<title> Only\n a title </title><meta name=description content=Plain>", "http://h/").title,
    "Only a title",
  );
  assertEquals(
    extractMeta("<meta property=og:image content='javascript:alert(1)'>", "http://h/").imageUrl,
    null,
  );
});

Deno.test("og-preview", async (t) => {
  const backend = startStandIn();
  backend.tokens.set("alice-token", alice);
  const other = startPages(() => "");
  const pages = startPages(() => `${other.base}/page`);
  const env = (allow: string, extra: Record<string, string> = {}) => {
    const vars: Record<string, string> = {
      SUPABASE_URL: backend.url,
      SUPABASE_ANON_KEY: backend.anonKey,
      SUPABASE_SERVICE_ROLE_KEY: backend.serviceKey,
      OG_PREVIEW_ALLOW_HOSTS: allow,
      OG_PREVIEW_TIMEOUT_MS: "1500",
      OG_PREVIEW_MAX_BYTES: "4096",
      ...extra,
    };
    return (n: string) => vars[n];
  };
  const noNames = () => Promise.reject(new Error("no name lookups in tests"));
  const allowed = createHandler(previewSettings(env(`127.0.0.1:${pages.port}`)), noNames);
  const closed = createHandler(previewSettings(env("")), noNames);
  const call = (
    handler: (r: Request) => Promise<Response>,
    url: unknown,
    token: string | null = "alice-token",
  ) =>
    handler(
      new Request("http://127.0.0.1/functions/v1/og-preview", {
        method: "POST",
        headers: token ? { Authorization: `Bearer ${token}` } : {},
        body: JSON.stringify({ url }),
      }),
    );

  try {
    let storedImage = "";
    await t.step("an allow-listed loopback page is previewed and stored", async () => {
      const url = `${pages.base}/hop`;
      const res = await call(allowed, url);
      assertEquals(res.status, 200);
      const body = await res.json();
      storedImage = body.imageUrl ?? "";
      assertEquals(body, {
        url,
        title: "Quorvin & friends",
        description: "A page about chat ☺",
        imageUrl: storedImage,
        siteName: "Example Site",
        ok: true,
      });
      const row = backend.previews.get(url)!;
      assertEquals([row.ok, row.title, row.image_url], [true, "Quorvin & friends", storedImage]);
      assert(backend.previewRequests.has(`${url} ${alice}`), "who asked is recorded");
      assertEquals(pages.hits.get("/page"), 1);
    });

    await t.step("the page's image is fetched here and named from the backend's own storage", () => {
      const [key] = [...backend.objects.keys()];
      assert(storedImage.startsWith(`${backend.url}/storage/v1/object/public/link-preview-images/`));
      assertEquals(storedImage.endsWith(`/${key.split("/")[1]}`), true, "the answer names the stored object");
      assert(/^link-preview-images\/[0-9a-f]{64}\.png$/.test(key), key);
      const object = backend.objects.get(key)!;
      assertEquals([object.type, object.bytes.join()], ["image/png", png.join()]);
      assertEquals(pages.hits.get("/img/card.png"), 1);
    });

    await t.step("an image that is no picture, or on an address not allowed, is left out", async () => {
      const before = backend.objects.size;
      for (const path of ["/svg-card", "/image-elsewhere"]) {
        const res = await call(allowed, `${pages.base}${path}`);
        const body = await res.json();
        assertEquals([body.ok, body.imageUrl], [true, null], path);
      }
      assertEquals(backend.objects.size, before, "nothing was stored");
      assertEquals(other.hits.get("/img/card.png"), undefined, "the other address was never reached");
    });

    await t.step("a stored preview is reused without fetching again", async () => {
      const res = await call(allowed, `${pages.base}/hop`);
      assertEquals((await res.json()).ok, true);
      assertEquals(pages.hits.get("/page"), 1);
    });

    await t.step("a page in another character set is decoded by its declaration", async () => {
      const res = await call(allowed, `${pages.base}/latin1`);
      assertEquals((await res.json()).title, "Café");
    });

    await t.step("loopback is refused when not allow-listed", async () => {
      for (
        const url of [
          `${pages.base}/page`,
          `http://[::1]:${pages.port}/page`,
          `http://localhost:${pages.port}/page`,
        ]
      ) {
        const res = await call(closed, url);
        assertEquals(res.status, 400, url);
        assertEquals((await res.json()).error, "ERR_PREVIEW_ADDRESS_REFUSED", url);
      }
      assertEquals(pages.hits.get("/page"), 1, "nothing was fetched");
    });

    await t.step("a redirect to a loopback address that is not allow-listed is refused", async () => {
      const res = await call(allowed, `${pages.base}/to-other`);
      assertEquals(res.status, 400);
      assertEquals((await res.json()).error, "ERR_PREVIEW_ADDRESS_REFUSED");
      assertEquals(other.hits.get("/page"), undefined, "the redirect target was never reached");
      assertEquals(backend.previews.has(`${pages.base}/to-other`), false);
    });

    const unusable: Array<[string, string]> = [
      ["not HTML", "/text"],
      ["a missing page", "/nothing"],
      ["endless redirects", "/loop"],
      ["metadata past the size limit", "/big"],
      ["a page slower than the time limit", "/slow"],
    ];
    for (const [name, path] of unusable) {
      await t.step(`no preview for ${name}`, async () => {
        const started = Date.now();
        const res = await call(allowed, `${pages.base}${path}`);
        assertEquals(res.status, 200, name);
        assertEquals((await res.json()).ok, false, name);
        assertEquals(backend.previews.get(`${pages.base}${path}`)?.ok, false, name);
        assert(Date.now() - started < 5000, `${name} took too long`);
      });
    }
    assert((pages.hits.get("/loop") ?? 0) <= 6, "redirects are bounded");

    const refusals: Array<[string, unknown, string | null, number, string]> = [
      ["no token", `${pages.base}/page`, null, 401, "ERR_NOT_AUTH"],
      ["a forged token", `${pages.base}/page`, "forged", 401, "ERR_NOT_AUTH"],
      ["no url", undefined, "alice-token", 400, "ERR_BAD_REQUEST"],
      ["not an address", "not a url", "alice-token", 400, "ERR_BAD_REQUEST"],
      ["a file address", "file:///etc/passwd", "alice-token", 400, "ERR_PREVIEW_ADDRESS_REFUSED"],
    ];
    for (const [name, url, token, status, code] of refusals) {
      await t.step(`refused: ${name}`, async () => {
        const res = await call(allowed, url, token);
        assertEquals(res.status, status, name);
        assertEquals((await res.json()).error, code, name);
      });
    }

    await t.step("a name is resolved once per fetch and connected to as resolved", async () => {
      // The name is known only to this resolver: the fetch must go where it answered.
      const lookups: string[] = [];
      const named = createHandler(previewSettings(env(`preview.test:${pages.port}`)), (host) => {
        lookups.push(host);
        return Promise.resolve(["127.0.0.1"]);
      });
      const res = await call(named, `http://preview.test:${pages.port}/page`);
      const body = await res.json();
      assertEquals([body.ok, body.title], [true, "Quorvin & friends"]);
      assertEquals(lookups, ["preview.test", "preview.test"], "one lookup for the page, one for its image");
      assert(body.imageUrl?.startsWith(backend.url), "the image came through the same way");
    });

    await t.step("a page made to make patterns backtrack holds up neither itself nor others", async () => {
      const roomy = createHandler(
        previewSettings(env(`127.0.0.1:${pages.port}`, { OG_PREVIEW_MAX_BYTES: "262144" })),
        noNames,
      );
      const started = Date.now();
      const [hostile, plain] = await Promise.all([
        call(roomy, `${pages.base}/hostile`).then((r) => r.json()),
        call(roomy, `${pages.base}/latin1?fresh`).then((r) => r.json()),
      ]);
      assertEquals([hostile.ok, hostile.title], [true, "Still read"]);
      assertEquals([plain.ok, plain.title], [true, "Café"]);
      // The function's own time limit (1.5 s here) holds for both.
      assert(Date.now() - started < 5000, `the two previews took ${Date.now() - started} ms`);
    });

    await t.step("settings are checked", () => {
      assertEquals(typeof previewSettings(env("", { OG_PREVIEW_TIMEOUT_MS: "soon" })), "string");
      assertEquals(
        typeof previewSettings((n) => (n === "SUPABASE_SERVICE_ROLE_KEY" ? undefined : env("")(n))),
        "string",
      );
      const ok = previewSettings(env("")) as PreviewSettings;
      assertEquals([ok.allowHosts.size, ok.maxRedirects], [0, 5]);
    });
  } finally {
    await pages.close();
    await other.close();
    await backend.close();
  }
});
