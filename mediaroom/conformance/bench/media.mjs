// Figures of calls through mediaroom, each beside its floor measured in the same run:
// join time and audio glass-to-glass latency against two pages connected directly, and the
// server's CPU per forwarded stream against a bare UDP relay moving the same packets.
import { spawn } from "node:child_process";
import { createSocket } from "node:dgram";
import { readFileSync } from "node:fs";
import {
  launchBrowser,
  openCall,
  servePage,
  signTokenForTest,
  sleep,
  startMediaroom,
} from "../lib/harness.mjs";

const key = "bench-key";
const secret = `bench-secret-${Math.random().toString(36).slice(2)}-0123456789abcdef`;
const ticks = 100; // USER_HZ

function token(identity, room) {
  const now = Math.floor(Date.now() / 1000);
  return signTokenForTest(
    {
      iss: key,
      sub: identity,
      nbf: now,
      exp: now + 3600,
      video: { room, roomJoin: true, canPublish: true, canSubscribe: true, canPublishData: true },
    },
    secret,
  );
}

function pct(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] ?? NaN;
}

function cpuSeconds(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(f[11]) + Number(f[12])) / ticks;
}

function rssMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) / 1024 : NaN;
}

const fmt = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : "n/a");
const line = (what, value, floor, unit) =>
  console.log(
    `${what.padEnd(46)} ${fmt(value).padStart(8)} ${unit.padEnd(4)} floor ${fmt(floor).padStart(8)} ${unit.padEnd(4)} ratio ${fmt(value / floor, 2)}`,
  );

/** Pairs each pulse with the first onset within its window; gives the delays in ms. */
function delays(pulses, onsets, windowMs) {
  return pulses.flatMap((p) => {
    const hit = onsets.find((o) => o >= p && o < p + windowMs);
    return hit === undefined ? [] : [hit - p];
  });
}

async function pulseAndListen(sender, receiver, count, gapMs) {
  const pulses = [];
  for (let i = 0; i < count; i++) {
    pulses.push(await sender.page.evaluate(() => window.bench.pulse()));
    await sleep(gapMs);
  }
  await sleep(500);
  return delays(pulses, await receiver.page.evaluate(() => window.bench.onsets()), gapMs);
}

const mr = await startMediaroom({
  LIVEKIT_API_KEY: key,
  LIVEKIT_API_SECRET: secret,
  MEDIAROOM_MAX_PARTICIPANTS: "16",
});
const site = await servePage();
const browser = await launchBrowser();
const pages = [];
const browsers = [];
try {
  console.log("mediaroom bench (one machine, loopback; figures move with the machine's load)");

  // Join time: a fresh room object each time, through the token check, both connections and the
  // client's fall-back from its single-connection path.
  const joiner = await openCall(browser, site.url, "joiner");
  const host = await openCall(browser, site.url, "host");
  pages.push(joiner, host);
  await host.call("join", mr.url, await token("host", "bench-join"), null);
  const joins = [];
  for (let i = 0; i < 12; i++) {
    const r = await joiner.call("join", mr.url, await token("joiner", "bench-join"), null);
    joins.push(r.joinMs);
    await joiner.call("leave");
  }
  // Floor: the same two pages connecting a peer connection directly (offer, answer, ICE, DTLS).
  const directJoins = [];
  for (let i = 0; i < 12; i++) {
    const started = Date.now();
    const offer = await host.page.evaluate(() => window.bench.directOffer());
    const answer = await joiner.page.evaluate((sdp) => window.bench.directAnswer(sdp), offer);
    await host.page.evaluate((sdp) => window.bench.directFinish(sdp), answer);
    directJoins.push(Date.now() - started);
  }
  await host.call("leave");
  await Promise.all([host.close(), joiner.close()]);
  line("join, p50", pct(joins, 50), pct(directJoins, 50), "ms");

  // Audio glass to glass: a tone pulse in one page, its onset detected in the other.
  const a = await openCall(browser, site.url, "talker");
  const b = await openCall(browser, site.url, "listener");
  pages.push(a, b);
  await a.call("join", mr.url, await token("talker", "bench-audio"), null);
  await b.call("join", mr.url, await token("listener", "bench-audio"), null);
  await a.page.evaluate(() => window.bench.publishTone());
  await b.page.evaluate(() => window.bench.listenTo("talker"));
  await sleep(1500);
  const viaServer = await pulseAndListen(a, b, 40, 400);
  await Promise.all([a.call("leave"), b.call("leave")]);
  await Promise.all([a.close(), b.close()]);
  const c = await openCall(browser, site.url, "direct-talker");
  const d = await openCall(browser, site.url, "direct-listener");
  pages.push(c, d);
  const offer = await c.page.evaluate(() => window.bench.directOffer());
  const answer = await d.page.evaluate((sdp) => window.bench.directAnswer(sdp), offer);
  await c.page.evaluate((sdp) => window.bench.directFinish(sdp), answer);
  await sleep(1500);
  const direct = await pulseAndListen(c, d, 40, 400);
  await Promise.all([c.close(), d.close()]);
  line(
    `audio glass to glass, p50 (${viaServer.length}/${direct.length} pulses)`,
    pct(viaServer, 50),
    pct(direct, 50),
    "ms",
  );
  line("audio glass to glass, p99", pct(viaServer, 99), pct(direct, 99), "ms");

  // The server's cost as the room grows, every participant with microphone and camera on. The
  // cameras send 320x180: eight pages encoding 720p on one machine would measure the browser.
  console.log(
    "participants  streams flowing (of all)  server CPU %  per stream %  RSS MiB  packets/s out  relay CPU %  ratio",
  );
  for (const n of [2, 4, 8]) {
    const room = `bench-scale-${n}`;
    const group = [];
    for (let i = 0; i < n; i++) {
      // A browser each: many pages of one headless browser stop receiving once there are more
      // than four or five of them in calls.
      const own = await launchBrowser();
      browsers.push(own);
      const p = await openCall(own, site.url, `p${n}-${i}`);
      pages.push(p);
      group.push(p);
      // On a saturated machine the client's 3 s check of the server can run out; try again.
      for (let attempt = 1; ; attempt++) {
        try {
          await p.call("join", mr.url, await token(`p${i}`, room), null);
          break;
        } catch (err) {
          if (attempt === 3) throw err;
        }
      }
      await Promise.all([p.call("mic", true), p.call("camera", true, "h180")]);
    }
    // Measured once every page receives every other camera.
    const deadline = Date.now() + 30_000;
    for (const p of group) {
      for (;;) {
        const remotes = await p.call("remotes");
        const cams = remotes.filter((r) =>
          r.tracks.some((t) => t.source === "camera" && t.subscribed),
        ).length;
        if (cams === n - 1 || Date.now() > deadline) break;
        await sleep(250);
      }
    }
    await sleep(3000);
    const count = async () => {
      const packets = {};
      let bytes = 0;
      await Promise.all(
        group.map(async (p) => {
          const s = await p.page.evaluate(() => window.bench.inbound());
          for (const [id, v] of Object.entries(s.packets)) packets[`${p.name}:${id}`] = v;
          bytes += s.bytes;
        }),
      );
      return { packets, bytes };
    };
    const before = await count();
    const cpu0 = cpuSeconds(mr.pid);
    const t0 = Date.now();
    await sleep(8000);
    const cpu1 = cpuSeconds(mr.pid);
    const seconds = (Date.now() - t0) / 1000;
    const afterCount = await count();
    const rss = rssMiB(mr.pid);
    // Streams that really flowed in the window; a page the machine starves may send less.
    const moved = Object.entries(afterCount.packets).map(([id, v]) => v - (before.packets[id] ?? v));
    const streams = moved.filter((d) => d > 0).length;
    const sent = moved.reduce((a, d) => a + Math.max(0, d), 0);
    const pps = sent / seconds;
    const size = (afterCount.bytes - before.bytes) / Math.max(1, sent);
    const serverPct = ((cpu1 - cpu0) / seconds) * 100;
    const relayPct = await bareRelay(pps, size, 4);
    console.log(
      `${String(n).padStart(12)}  ${`${streams} (${n * (n - 1) * 2})`.padStart(22)}  ${fmt(serverPct).padStart(11)}  ${fmt(serverPct / streams, 2).padStart(12)}  ${fmt(rss).padStart(7)}  ${fmt(pps, 0).padStart(13)}  ${fmt(relayPct).padStart(11)}  ${fmt(serverPct / relayPct, 1).padStart(5)}`,
    );
    for (const p of group) await p.call("leave");
    for (const p of group) await p.close();
    for (const b of browsers.splice(0)) await b.close();
  }
} finally {
  for (const p of pages) await p.close();
  for (const b of browsers) await b.close();
  await browser.close();
  await site.close();
  await mr.stop();
}

/**
 * The floor of the server's cost: a Node process that only relays UDP datagrams of the same
 * rate and size between two loopback sockets, for the given seconds. Gives its CPU in percent.
 */
async function bareRelay(pps, size, seconds) {
  const sink = createSocket("udp4");
  await new Promise((r) => sink.bind(0, "127.0.0.1", r));
  const relay = spawn(
    process.execPath,
    [
      "-e",
      `const d=require("node:dgram");const s=d.createSocket("udp4");const out=d.createSocket("udp4");
       s.on("message",(m)=>out.send(m,${sink.address().port},"127.0.0.1"));
       s.bind(0,"127.0.0.1",()=>process.stdout.write(String(s.address().port)+"\\n"));`,
    ],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const port = await new Promise((r) => relay.stdout.once("data", (d) => r(Number(String(d).trim()))));
  const sender = createSocket("udp4");
  const payload = Buffer.alloc(Math.max(12, Math.round(size)), 7);
  const perTick = Math.max(1, Math.round(pps / 100));
  const cpu0 = cpuSeconds(relay.pid);
  const t0 = Date.now();
  await new Promise((resolve) => {
    const timer = setInterval(() => {
      for (let i = 0; i < perTick; i++) sender.send(payload, port, "127.0.0.1");
      if (Date.now() - t0 >= seconds * 1000) {
        clearInterval(timer);
        resolve();
      }
    }, 10);
  });
  await sleep(200);
  const used = cpuSeconds(relay.pid) - cpu0;
  const took = (Date.now() - t0) / 1000;
  relay.kill("SIGTERM");
  sender.close();
  sink.close();
  return (used / took) * 100;
}
