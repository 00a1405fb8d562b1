import { createHash } from "node:crypto";
import { readFileSync, rmSync } from "node:fs";
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { loadEnv, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { e2eeWorkerFile, e2eeWorkerScript } from "./buildtools/e2eeWorker.ts";
import { sodiumPlugins } from "./buildtools/sodium.ts";
import { segmenterMetadata, selfieSegmenter, withMetadata } from "./buildtools/segmenterModel.ts";

/**
 * The bundled fonts: one variable WOFF2 per family, Latin subset only (German and English need no
 * other; letters outside it fall back to the system font). Each face's weight range is narrowed to
 * the weights the page was drawn with, so a weight outside them still snaps to the nearest one.
 */
const fontWeights: Record<string, string> = {
  inter: "400 700",
  outfit: "500 700",
  "jetbrains-mono": "400 700",
};

function latinVariableFonts(): Plugin {
  return {
    name: "latin-variable-fonts",
    enforce: "pre",
    transform(code, id) {
      const family = /@fontsource-variable[\\/]([a-z-]+)[\\/][^\\/]*\.css$/.exec(id)?.[1];
      if (!family) return null;
      const weights = fontWeights[family];
      if (!weights) throw new Error(`no weights chosen for the font ${family}`);
      const faces = code.match(/\/\* [a-z-]+ \*\/\s*@font-face\s*\{[^}]*\}/g) ?? [];
      const kept = faces.filter((face) => face.startsWith(`/* ${family}-latin-wght-normal */`));
      if (kept.length !== 1) throw new Error(`expected one Latin face in ${id}, found ${kept.length}`);
      const narrowed = kept[0]!.replace(/font-weight:\s*\d+ \d+;/, `font-weight: ${weights};`);
      if (narrowed === kept[0]) throw new Error(`no weight range in the Latin face of ${id}`);
      return narrowed;
    },
  };
}

// The colour emoji fonts (src/styles/emoji.css) go under /emoji/, which the desktop program embeds
// for first use: a page loads each piece only when an emoji it draws first shows.
const emojiFontFiles = [
  {
    test: /[\\/]@infolektuell[\\/]noto-color-emoji[\\/]files[\\/]/,
    name: "emoji/noto-color-emoji-[name]-[hash][extname]",
  },
  { test: /[\\/]twemoji-colr-font[\\/]/, name: "emoji/[name]-[hash][extname]" },
];
const emojiAssetName = (files: readonly string[]) =>
  emojiFontFiles.find(({ test }) => files.some((file) => test.test(file)))?.name;

/**
 * The camera's background blur: the vision tasks' WebAssembly runtime and the person segmenter,
 * served with the page under /mediapipe/ rather than fetched from the web at run time. The blur's
 * worker loads them, and is itself served beside them, only when the blur is first turned on; the
 * desktop program embeds them for that first use. Every engine the page runs in has WebAssembly
 * SIMD, so only that runtime ships. Its loader is a classic script, which a module worker cannot
 * load: the copy served here exports the runtime's factory as a module.
 */
function blurAssets(): Plugin {
  const packaged = (path: string) =>
    new Uint8Array(readFileSync(resolve(import.meta.dirname, "node_modules", path)));
  const files: Record<string, () => Uint8Array> = {
    "mediapipe/vision_wasm_module.js": () =>
      new Uint8Array(
        Buffer.concat([
          packaged("@mediapipe/tasks-vision/wasm/vision_wasm_internal.js"),
          Buffer.from("\nexport default ModuleFactory;\n"),
        ]),
      ),
    "mediapipe/vision_wasm_internal.wasm": () =>
      packaged("@mediapipe/tasks-vision/wasm/vision_wasm_internal.wasm"),
    [`mediapipe/${selfieSegmenter.file}`]: () =>
      withMetadata(
        packaged("@mediapipe/selfie_segmentation/selfie_segmentation.tflite"),
        segmenterMetadata(selfieSegmenter.name, selfieSegmenter.scaling),
      ),
  };
  const contentType = (name: string) =>
    name.endsWith(".js") ? "text/javascript" : "application/octet-stream";
  return {
    name: "blur-assets",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = req.url?.split("?")[0]?.replace(/^\//, "") ?? "";
        const file = files[name];
        if (!file) return next();
        res.setHeader("Content-Type", contentType(name));
        res.end(file());
      });
    },
    generateBundle() {
      for (const [fileName, file] of Object.entries(files))
        this.emitFile({ type: "asset", fileName, source: file() });
    },
  };
}

/** The media library's encryption worker (buildtools/e2eeWorker.ts), served and emitted once. */
function e2eeWorker(): Plugin {
  let script: Promise<string> | null = null;
  const built = () => (script ??= e2eeWorkerScript());
  return {
    name: "e2ee-worker",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.url?.split("?")[0] !== `/${e2eeWorkerFile}`) return next();
        built().then(
          (code) => {
            res.setHeader("Content-Type", "text/javascript");
            res.end(code);
          },
          (err: unknown) => next(err),
        );
      });
    },
    async generateBundle() {
      this.emitFile({ type: "asset", fileName: e2eeWorkerFile, source: await built() });
    },
  };
}

/** A URL's origin, and the same origin under the other protocol of the pair (http/ws, https/wss). */
function originPair(url: string, name: string): string[] {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error(`${name} is not an address: ${url}`);
  }
  const twin: Record<string, string> = { "http:": "ws:", "https:": "wss:", "ws:": "http:", "wss:": "https:" };
  const other = twin[parsed.protocol];
  if (!other) throw new Error(`${name} must be an http(s) or ws(s) address: ${url}`);
  return [parsed.origin, `${other}//${parsed.host}`];
}

/**
 * The pages' content-security policy, as the first element of every page's head (the desktop
 * program serves the same pages, so it holds there as in a browser). Scripts come only from the
 * page's own origin, or are the inline ones the build wrote, named by their hash: an injected
 * inline script, handler attribute or javascript: address does not run, and nothing is evaluated
 * from text (WebAssembly may compile, for libsodium). Connections go only to the page's origin,
 * the backend and the media room of this build. Styles may be inline (React sets style
 * attributes); link previews show images from anywhere; attachments play and show from blobs.
 */
function contentSecurityPolicy(env: Record<string, string>): Plugin {
  const connect = ["'self'"];
  const backend = env.VITE_SUPABASE_URL ? originPair(env.VITE_SUPABASE_URL, "VITE_SUPABASE_URL") : [];
  connect.push(...backend);
  // The media room's address: the build's setting, else the local stack's (its scripts export it).
  const mediaRoom = env.VITE_MEDIAROOM_URL || process.env.LIVEKIT_URL;
  if (mediaRoom) connect.push(...originPair(mediaRoom, "VITE_MEDIAROOM_URL"));
  const inlineScript = /<script\b(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g;
  return {
    name: "content-security-policy",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const hashes = [...html.matchAll(inlineScript)].map(
          (m) => `'sha256-${createHash("sha256").update(m[1]!).digest("base64")}'`,
        );
        const policy = [
          "default-src 'self'",
          `script-src 'self' 'wasm-unsafe-eval'${hashes.map((h) => " " + h).join("")}`,
          "worker-src 'self'",
          // blob: addresses are the page's own: files it decrypted, read back as bytes.
          `connect-src ${connect.join(" ")} blob:`,
          `img-src 'self' data: blob: https: ${backend.join(" ")}`.trimEnd(),
          `media-src 'self' data: blob: ${backend.join(" ")}`.trimEnd(),
          "style-src 'self' 'unsafe-inline'",
          "font-src 'self' data:",
          "object-src 'self' blob:",
          "frame-src 'self' blob:",
          "base-uri 'none'",
          "form-action 'self'",
        ].join("; ");
        const meta = `<meta http-equiv="Content-Security-Policy" content="${policy}" />`;
        const at = html.search(/<meta charset=[^>]*>/i);
        if (at < 0) throw new Error("a page without <meta charset> gets no content-security policy");
        const end = html.indexOf(">", at) + 1;
        return html.slice(0, end) + "\n    " + meta + html.slice(end);
      },
    },
  };
}

/**
 * Test suites build the page side by side into folders of their own; a cache folder per build
 * keeps the tool's one-build-per-project lock from refusing the second. Removed when it ends.
 */
function buildCacheDir(): string {
  const dir = resolve(import.meta.dirname, "node_modules/.vite/builds", String(process.pid));
  process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export default defineConfig(({ command, mode }) => ({
  cacheDir: command === "build" ? buildCacheDir() : undefined,
  plugins: [
    react(),
    latinVariableFonts(),
    ...sodiumPlugins(resolve(import.meta.dirname, "src")),
    blurAssets(),
    e2eeWorker(),
    contentSecurityPolicy(loadEnv(mode, import.meta.dirname, "VITE_")),
  ],
  resolve: {
    // The media library's light entry with the extensions the calls use (buildtools/livekitRoom.ts).
    alias: [
      {
        find: /^livekit-client$/,
        replacement: resolve(import.meta.dirname, "buildtools/livekitRoom.ts"),
      },
    ],
  },
  // The development server answers the sign-in link's default target.
  server: { port: 1420, strictPort: true },
  // Workers are modules (the media-encryption worker apart: e2eeWorker above), and import the
  // page's libsodium chunk at run time. The blur's worker goes beside its runtime and model: the
  // files embedded for first use.
  worker: {
    format: "es",
    rolldownOptions: {
      output: {
        entryFileNames: (chunk) =>
          chunk.name.startsWith("blurWorker") ? "mediapipe/[name]-[hash].js" : "assets/[name]-[hash].js",
      },
    },
  },
  build: {
    // The desktop program's web view is Chromium 102.
    target: "chrome102",
    cssTarget: "chrome102",
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        selftest: resolve(import.meta.dirname, "selftest.html"),
        // The browser tests' call harness exists only in test builds.
        ...(process.env.VITE_TEST_HOOKS === "1"
          ? { callharness: resolve(import.meta.dirname, "callharness.html") }
          : {}),
      },
      output: {
        assetFileNames: (asset) => emojiAssetName(asset.originalFileNames) ?? "assets/[name]-[hash][extname]",
        // Shared vendor chunks, preloaded by the entry page; the media-room and libsodium groups
        // fill once those libraries are imported.
        codeSplitting: {
          groups: [
            {
              name: "vendor-react",
              test: /node_modules[\\/](react|react-dom|scheduler|react-router|react-router-dom|@remix-run)[\\/]/,
            },
            { name: "vendor-backend", test: /node_modules[\\/]@supabase[\\/]/ },
            { name: "vendor-media", test: /node_modules[\\/](livekit-client|@livekit)[\\/]/ },
            // The page's module over libsodium joins it, so workers can import that one chunk.
            {
              name: "vendor-sodium",
              test: /node_modules[\\/]libsodium|src[\\/]lib[\\/]crypto[\\/]sodium\.ts/,
            },
          ],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    // The suite runs beside builds, browsers and other suites: time a test out only when it is
    // stuck, and leave cores for the others.
    testTimeout: 20_000,
    hookTimeout: 20_000,
    maxWorkers: "50%",
    include: ["src/**/*.test.{ts,tsx}", "buildtools/**/*.test.ts"],
    setupFiles: ["src/test/setup.ts"],
    env: {
      VITE_SUPABASE_URL: "http://127.0.0.1:54321",
      VITE_SUPABASE_ANON_KEY: "test-anon-key",
      VITE_AUTH_REDIRECT_URL: "http://127.0.0.1:5173/auth/callback",
      VITE_VAULT_KEY_LABEL: "quorvin-test-00a:",
    },
  },
}));
