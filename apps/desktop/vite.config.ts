import { readFileSync, rmSync } from "node:fs";
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

/**
 * The bundled fonts: only the Latin subsets (German and English need no others) and only WOFF2,
 * which every engine the page runs in reads. Keeps the embedded assets small.
 */
function latinWoff2Fonts(): Plugin {
  return {
    name: "latin-woff2-fonts",
    enforce: "pre",
    transform(code, id) {
      if (!/@fontsource[\\/].*\.css$/.test(id)) return null;
      return code
        .replace(/\/\* [a-z]+-(?!latin-)[a-z-]+-\d+-normal \*\/\s*@font-face\s*\{[^}]*\}/g, (block) =>
          /-latin(-ext)?-\d+-normal \*\//.test(block) ? block : "",
        )
        .replace(/,\s*url\([^)]*\.woff\)\s*format\('woff'\)/g, "");
    },
  };
}

/**
 * The camera's background blur runs the vision tasks' WebAssembly runtime, served with the page
 * under /mediapipe/ rather than fetched from the web at run time. Every engine the page runs in
 * has WebAssembly SIMD, so only that runtime ships.
 */
function blurAssets(): Plugin {
  const files: Record<string, string> = {
    "mediapipe/vision_wasm_internal.js": "node_modules/@mediapipe/tasks-vision/wasm/vision_wasm_internal.js",
    "mediapipe/vision_wasm_internal.wasm":
      "node_modules/@mediapipe/tasks-vision/wasm/vision_wasm_internal.wasm",
  };
  const read = (name: string) => readFileSync(resolve(import.meta.dirname, files[name]!));
  return {
    name: "blur-assets",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = req.url?.split("?")[0]?.replace(/^\//, "") ?? "";
        if (!(name in files)) return next();
        res.setHeader("Content-Type", name.endsWith(".js") ? "text/javascript" : "application/octet-stream");
        res.end(read(name));
      });
    },
    generateBundle() {
      for (const fileName of Object.keys(files))
        this.emitFile({ type: "asset", fileName, source: read(fileName) });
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

export default defineConfig(({ command }) => ({
  cacheDir: command === "build" ? buildCacheDir() : undefined,
  plugins: [react(), latinWoff2Fonts(), blurAssets()],
  // The development server answers the sign-in link's default target.
  server: { port: 1420, strictPort: true },
  // Workers are modules: the media-encryption worker stays one, and others import the page's
  // libsodium chunk at run time.
  worker: { format: "es" },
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
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    env: {
      VITE_SUPABASE_URL: "http://127.0.0.1:54321",
      VITE_SUPABASE_ANON_KEY: "test-anon-key",
      VITE_AUTH_REDIRECT_URL: "http://127.0.0.1:5173/auth/callback",
      VITE_VAULT_KEY_LABEL: "quorvin-test-00a:",
    },
  },
}));
