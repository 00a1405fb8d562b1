// Size of the built front end (raw and Brotli, per asset and in total) and the time from
// navigation to first contentful paint of the sign-in page in Chromium.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { launchChromium } from "../e2e/browser.mjs";
import { startServer } from "../e2e/serve.mjs";

const [dist, portText, runsText = "7"] = process.argv.slice(2);

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const kb = (n) => (n / 1024).toFixed(1).padStart(9);
const rows = files(dist).map((path) => {
  const raw = readFileSync(path);
  const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  return { name: relative(dist, path), raw: raw.length, br };
});
rows.sort((a, b) => b.raw - a.raw);
console.log(`${"asset".padEnd(56)} ${"raw KiB".padStart(9)} ${"brotli KiB".padStart(10)}`);
for (const r of rows) console.log(`${r.name.padEnd(56)} ${kb(r.raw)} ${kb(r.br).padStart(10)}`);
const total = rows.reduce((s, r) => ({ raw: s.raw + r.raw, br: s.br + r.br }), { raw: 0, br: 0 });
console.log(`${"total".padEnd(56)} ${kb(total.raw)} ${kb(total.br).padStart(10)}`);
// What the entry page loads before it can paint: itself and the scripts and stylesheets it names.
const entry = readFileSync(join(dist, "index.html"), "utf8");
const named = new Set([...entry.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]));
const firstLoad = rows.filter((r) => r.name === "index.html" || named.has(r.name));
const first = firstLoad.reduce((s, r) => ({ raw: s.raw + r.raw, br: s.br + r.br }), { raw: 0, br: 0 });
console.log(
  `${"entry page with the scripts and styles it names".padEnd(56)} ${kb(first.raw)} ${kb(first.br).padStart(10)}`,
);

const port = Number(portText);
const server = await startServer(dist, port);
const browser = await launchChromium();
const samples = [];
try {
  for (let i = 0; i < Number(runsText); i++) {
    const page = await browser.context.newPage();
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
    await page.goto(`http://127.0.0.1:${port}/auth`);
    await page.locator("#email").waitFor({ timeout: 15_000 });
    const timing = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const nav = performance.getEntriesByType("navigation")[0];
          const done = (fcp) => resolve({ fcp, dcl: nav?.domContentLoadedEventEnd ?? null });
          new PerformanceObserver((list) => {
            const entry = list.getEntriesByName("first-contentful-paint")[0];
            if (entry) done(entry.startTime);
          }).observe({ type: "paint", buffered: true });
          setTimeout(() => done(null), 5_000);
        }),
    );
    if (i === 0) console.log(`first load: DOMContentLoaded at ${timing.dcl?.toFixed(1)} ms`);
    if (timing.fcp !== null) samples.push(timing.fcp);
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}
samples.sort((a, b) => a - b);
const median = samples[Math.floor(samples.length / 2)];
console.log(
  `first contentful paint of /auth over ${samples.length} cold loads: median ${median?.toFixed(1)} ms, ` +
    `min ${samples[0]?.toFixed(1)} ms, max ${samples[samples.length - 1]?.toFixed(1)} ms`,
);
