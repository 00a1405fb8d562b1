// Floods against the built server in a process of its own, with its room threads: during each,
// /health and a well-behaved client's join in another room must still be answered promptly, and
// what the flood aims at must be bounded (run `npx tsc -p tsconfig.build.json` first; the unit
// suite does).
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import {
  AddTrackRequest,
  MuteTrackRequest,
  ParticipantInfo_State,
  SessionDescription,
  TrackSource,
  TrackType,
} from "@livekit/protocol";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type WebSocket from "ws";
import { apiKey, RawClient, secret, token } from "./client.js";
import { offerSdp } from "./fixtures.js";

const main = fileURLToPath(new URL("../build/main.js", import.meta.url));
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * How long /health and a join may take during a flood: far above what a free server needs, even on
 * a machine busy with other work, and far below what a server stalled by the flood takes.
 */
const healthBoundMs = 3000;
const joinBoundMs = 8000;

let child: ChildProcess;
let base = "";
let log = "";
const sockets: WebSocket[] = [];

beforeAll(async () => {
  if (!existsSync(main)) throw new Error(`${main} is missing: build mediaroom first`);
  child = spawn(process.execPath, [main], {
    env: {
      ...process.env,
      LIVEKIT_API_KEY: apiKey,
      LIVEKIT_API_SECRET: secret,
      MEDIAROOM_HOST: "127.0.0.1",
      MEDIAROOM_PORT: "0",
      MEDIAROOM_WORKERS: "2",
      MEDIAROOM_PING_INTERVAL: "1",
      MEDIAROOM_PING_TIMEOUT: "5",
      MEDIAROOM_RESUME_WINDOW: "1",
      MEDIAROOM_MAX_QUEUE_SECONDS: "2",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stderr?.on("data", (d: Buffer) => (log += d.toString()));
  base = await new Promise<string>((resolve, reject) => {
    child.stdout?.on("data", (d: Buffer) => {
      const m = /listening on ws:\/\/(\S+)/.exec(d.toString());
      if (m) resolve(`http://${m[1] ?? ""}`);
    });
    child.once("exit", (code) => {
      reject(new Error(`mediaroom exited with ${String(code)}: ${log}`));
    });
  });
}, 60_000);

// Each flood's rooms go with it, so that the next one's rooms are placed afresh.
afterEach(async () => {
  for (const s of sockets.splice(0)) s.terminate();
  await sleep(1500);
});

afterAll(async () => {
  if (child.exitCode === null) {
    const exited = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await exited;
  }
});

function client(query: string, path = "/rtc"): RawClient {
  const c = new RawClient(base, query, path);
  sockets.push(c.ws);
  return c;
}

async function joined(identity: string, room: string): Promise<{ c: RawClient; sid: string }> {
  const c = client(`access_token=${token(identity, room)}`);
  const j = await c.next("join");
  return { c, sid: j.participant?.sid ?? "" };
}

/**
 * Runs `flood` while a prober asks /health every 200 ms and, once, a well-behaved client joins
 * another room; gives the slowest answer of each.
 */
async function whileFlooding(flood: () => Promise<void>, calmRoom: string) {
  const flooding = { on: true };
  let slowestHealth = 0;
  let joinMs = Infinity;
  const probe = (async () => {
    while (flooding.on) {
      const started = Date.now();
      const res = await fetch(`${base}/health`, { signal: AbortSignal.timeout(30_000) });
      await res.text();
      slowestHealth = Math.max(slowestHealth, Date.now() - started);
      await sleep(200);
    }
  })();
  const calm = (async () => {
    await sleep(300);
    const started = Date.now();
    const c = client(`access_token=${token("calm", calmRoom)}`);
    await c.next("join", () => true, 30_000);
    joinMs = Date.now() - started;
    c.ws.close();
  })();
  try {
    await flood();
    await calm;
  } finally {
    flooding.on = false;
    await probe;
  }
  return { slowestHealth, joinMs };
}

describe("floods", () => {
  it("participants that stop reading are cut while others flood them with updates", async () => {
    const reader = await joined("reader", "flood");
    const stale = await Promise.all([1, 2, 3, 4].map((i) => joined(`stale-${i}`, "flood")));
    // They go on writing (pings) but never read again: nothing but their bound ends them.
    const pinger = setInterval(() => {
      for (const c of [reader.c, ...stale.map((s) => s.c)]) c.send({ case: "ping", value: 1n });
    }, 500);
    for (const s of stale) s.c.ws.pause();
    const staleLeft = new Set(stale.map((s) => s.sid));
    reader.c.onResponse((r) => {
      if (r.message.case !== "update") return;
      for (const p of r.message.value.participants) {
        if (p.state === ParticipantInfo_State.DISCONNECTED) staleLeft.delete(p.sid);
      }
    });
    // Publishers whose every update is as large as the bounds let it be: eight tracks with the
    // longest names, and the most metadata a token may carry.
    const flooders = await Promise.all(
      [1, 2, 3, 4, 5, 6, 7, 8].map(async (i) => {
        const c = client(`access_token=${token(`flooder-${i}`, "flood", {}, undefined, "m".repeat(4096))}`);
        await c.next("join");
        const cids = Array.from({ length: 8 }, (_, k) => `mic-${k}`);
        for (const cid of cids) {
          const name = "n".repeat(256);
          c.send({
            case: "addTrack",
            value: new AddTrackRequest({ cid, name, type: TrackType.AUDIO, source: TrackSource.MICROPHONE }),
          });
        }
        const sids: string[] = [];
        for (const cid of cids)
          sids.push((await c.next("trackPublished", (p) => p.cid === cid)).track?.sid ?? "");
        const sdp = offerSdp(cids.map((cid) => ({ kind: "audio", direction: "sendonly", cid })));
        c.send({ case: "offer", value: new SessionDescription({ type: "offer", sdp, id: 1 }) });
        // Set-up, not what is measured: eight publishers' offers at once take long on a busy machine.
        await c.next("answer", () => true, 30_000);
        return { c, sids };
      }),
    );

    try {
      const { slowestHealth, joinMs } = await whileFlooding(async () => {
        // Every toggle changes what the others are told of its publisher's eight tracks.
        const deadline = Date.now() + 30_000;
        for (let round = 0; staleLeft.size > 0 && Date.now() < deadline; round++) {
          for (const { c, sids } of flooders) {
            for (const sid of sids)
              c.send({ case: "mute", value: new MuteTrackRequest({ sid, muted: round % 2 === 0 }) });
          }
          await sleep(20);
        }
        expect([...staleLeft]).toEqual([]);
      }, "calm-1");
      expect(slowestHealth).toBeLessThan(healthBoundMs);
      expect(joinMs).toBeLessThan(joinBoundMs);
    } finally {
      clearInterval(pinger);
    }
    // The reader, who reads, is still in.
    reader.c.send({ case: "ping", value: 2n });
    await reader.c.next("pong");
    expect(log).toMatch(/stale-\d in flood: does not read/);
  }, 90_000);

  it("large offers are refused before any work, and heavy ones do not hold up the others", async () => {
    const huge = offerSdp(
      Array.from({ length: 600 }, () => ({ kind: "audio", direction: "recvonly" }) as const),
    );
    expect(huge.length).toBeGreaterThan(180_000);
    const heavy = offerSdp(
      Array.from({ length: 64 }, () => ({ kind: "video", direction: "recvonly" }) as const),
    );
    const senders = await Promise.all(Array.from({ length: 8 }, (_, i) => joined(`offerer-${i}`, "offers")));
    const { slowestHealth, joinMs } = await whileFlooding(async () => {
      for (const { c } of senders) {
        c.send({ case: "offer", value: new SessionDescription({ type: "offer", sdp: huge, id: 1 }) });
      }
      const closed = await Promise.all(senders.map(({ c }) => c.closedWith()));
      expect(closed.map((c) => c.reason)).toEqual(Array(8).fill("offer too large"));
      // Offers within the bounds are answered, one connection after another, on the room's thread.
      const heavyOnes = await Promise.all(Array.from({ length: 8 }, (_, i) => joined(`heavy-${i}`, "heavy")));
      for (let round = 1; round <= 3; round++) {
        for (const { c } of heavyOnes) {
          c.send({ case: "offer", value: new SessionDescription({ type: "offer", sdp: heavy, id: round }) });
        }
      }
      await Promise.all(heavyOnes.map(({ c }) => c.next("answer", (a) => a.id === 3, 100_000)));
    }, "calm-2");
    expect(slowestHealth).toBeLessThan(healthBoundMs);
    expect(joinMs).toBeLessThan(joinBoundMs);
  }, 160_000);
});
