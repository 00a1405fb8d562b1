// What the call tests and the call benchmarks share, without any suite's settings: waiting, the
// settings a script must give, and the flags of a Chromium in calls.

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (run through the call suites in tools/)`);
  return v;
}

/** Polls until fn gives a truthy value; fails after timeoutMs naming what was awaited. */
export async function until(fn, what, timeoutMs = 20_000, everyMs = 150) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) return last;
    await sleep(everyMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
}

export const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  "--autoplay-policy=no-user-gesture-required",
  "--allow-loopback-in-peer-connection",
  "--disable-features=WebRtcHideLocalIpsWithMdns",
];
