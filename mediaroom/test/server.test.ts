// The signalling server on loopback, driven with raw protocol frames over a WebSocket. The rooms
// run on a host in this thread (the flood tests run the built server with its own threads).
import { gzipSync } from "node:zlib";
import {
  AddTrackRequest,
  DisconnectReason,
  LeaveRequest,
  LeaveRequest_Action,
  MuteTrackRequest,
  type ParticipantInfo,
  ParticipantInfo_State,
  Ping,
  SessionDescription,
  SignalRequest,
  TrackSource,
  TrackType,
  Encryption_Type,
  WrappedJoinRequest,
  WrappedJoinRequest_Compression,
} from "@livekit/protocol";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import WebSocket from "ws";
import { inlineHost } from "../src/hostLink.js";
import { type MediaRoomServer, startServer } from "../src/server.js";
import { defaultLimits, type Settings } from "../src/settings.js";
import { joinRequest, nowSeconds, RawClient, secret, token } from "./client.js";
import { offerSdp } from "./fixtures.js";

let server: MediaRoomServer;
let base: string;
const sockets: WebSocket[] = [];

/** A raw client of this test's server; closed after each test. */
class Client extends RawClient {
  constructor(query: string, path = "/rtc") {
    super(base, query, path);
    sockets.push(this.ws);
  }
}

type Overrides = Partial<Settings["limits"]> & { resumeWindow?: number };

function settings({ resumeWindow = 0, ...limits }: Overrides = {}): Settings {
  return {
    host: "127.0.0.1",
    port: 0,
    apiKey: "devkey",
    apiSecret: secret,
    pingInterval: 1,
    pingTimeout: 2,
    resumeWindow,
    workers: 1,
    limits: {
      ...defaultLimits,
      maxParticipantsPerRoom: 2,
      maxRooms: 3,
      maxRoomsPerIdentity: 2,
      maxFrameBytes: 4096,
      maxOfferSections: 4,
      ...limits,
    },
  };
}

const decodeClaims = (t: string) =>
  JSON.parse(Buffer.from(t.split(".")[1] ?? "", "base64url").toString()) as { exp: number };

async function join(identity: string, room = "conv-1") {
  const c = new Client(`access_token=${token(identity, room)}&protocol=16`);
  const j = await c.next("join");
  return { c, j };
}

async function status(path: string): Promise<[number, string]> {
  const res = await fetch(`${base}${path}`);
  return [res.status, await res.text()];
}

async function start(overrides: Overrides = {}) {
  const s = settings(overrides);
  server = await startServer(s, { hosts: [await inlineHost(s)] });
  base = `http://127.0.0.1:${server.port}`;
}

async function restart(overrides: Overrides) {
  await server.close();
  await start(overrides);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const gone = (sid: string | undefined) => (u: { participants: ParticipantInfo[] }) =>
  u.participants.some((p) => p.sid === sid && p.state === ParticipantInfo_State.DISCONNECTED);

beforeEach(async () => {
  await start();
});

afterEach(async () => {
  for (const s of sockets.splice(0)) s.terminate();
  await server.close();
});

describe("the token check at the door", () => {
  it.each([
    ["no token", "/rtc/validate", 401, "no access token"],
    [
      "a forged token",
      `/rtc/validate?access_token=${token("a").slice(0, -2)}xx`,
      401,
      "invalid token signature",
    ],
    [
      "a signature with padding after it",
      `/rtc/validate?access_token=${token("a")}==`,
      401,
      "invalid token signature",
    ],
    ["a good token", `/rtc/validate?access_token=${token("a")}`, 200, "success"],
    [
      "a good token on the single-connection path",
      `/rtc/v1/validate?access_token=${token("a")}&join_request=${joinRequest({})}`,
      200,
      "success",
    ],
    [
      "a broken join request",
      `/rtc/v1/validate?access_token=${token("a")}&join_request=${Buffer.from("no").toString("base64url")}`,
      400,
      "bad join request",
    ],
    [
      "a join request that unzips to more than a join request can be",
      `/rtc/v1/validate?access_token=${token("a")}&join_request=${Buffer.from(
        new WrappedJoinRequest({
          compression: WrappedJoinRequest_Compression.GZIP,
          joinRequest: gzipSync(Buffer.alloc(8 << 20)),
        }).toBinary(),
      ).toString("base64url")}`,
      400,
      "bad join request",
    ],
  ])("validate with %s", async (_name, path, code, body) => {
    expect(await status(path)).toEqual([code, body]);
  });

  it("refuses the socket of a bad token with 401 and lets nobody in", async () => {
    const c = new Client(`access_token=${token("a", "conv-1", { roomJoin: false })}`);
    const err = await new Promise<string>((resolve) =>
      c.ws.on("unexpected-response", (_req, res) => {
        resolve(String(res.statusCode));
      }),
    );
    expect(err).toBe("401");
    expect(server.rooms.size).toBe(0);
  });
});

describe("joining", () => {
  it("answers with a join response first, and tells those already there", async () => {
    const { c: a, j: ja } = await join("alice");
    expect(ja.participant).toMatchObject({ identity: "alice", name: "alice" });
    expect(ja.participant?.sid).toMatch(/^PA_/);
    expect(ja.participant?.permission).toMatchObject({
      canPublish: true,
      canSubscribe: true,
      canPublishData: true,
    });
    expect(ja.serverVersion).not.toBe("");
    expect(ja).toMatchObject({ pingInterval: 1, pingTimeout: 2, subscriberPrimary: false });
    expect(ja.room?.name).toBe("conv-1");
    expect(a.got[0]?.message.case).toBe("join");

    const { j: jb } = await join("bob");
    expect(jb.otherParticipants.map((p) => p.identity)).toEqual(["alice"]);
    const update = await a.next("update", (u) => u.participants.some((p) => p.identity === "bob"));
    expect(update.participants[0]?.sid).toBe(jb.participant?.sid);
  });

  it("joins on the single-connection path and answers the offer sent with the join", async () => {
    const offer = offerSdp([
      { kind: "audio", direction: "recvonly" },
      { kind: "video", direction: "recvonly" },
    ]);
    const request = joinRequest({
      publisherOffer: new SessionDescription({ type: "offer", sdp: offer, id: 1 }),
    });
    const c = new Client(`access_token=${token("alice")}&join_request=${request}`, "/rtc/v1");
    await c.next("join");
    const answer = await c.next("answer");
    expect(c.got[0]?.message.case).toBe("join");
    expect(answer.id).toBe(1);
    // Nothing to receive yet: both sections stay open and inactive, in the bundle.
    expect(answer.sdp).toContain("a=group:BUNDLE 0 1");
    expect(answer.sdp.match(/^m=\w+ 9 /gm)).toHaveLength(2);
  });

  it("sends a refreshed token that ends when the joining token ends", async () => {
    const exp = nowSeconds() + 45;
    const c = new Client(`access_token=${token("alice", "conv-1", {}, exp)}`);
    await c.next("join");
    const refreshed = await c.next("refreshToken");
    expect(decodeClaims(refreshed).exp).toBe(exp);
  });

  it("ends the older session of an identity that joins again", async () => {
    const { c: first } = await join("alice");
    await join("alice");
    const leave = await first.next("leave");
    expect(leave.reason).toBe(DisconnectReason.DUPLICATE_IDENTITY);
    expect([...(server.rooms.get("conv-1")?.members.keys() ?? [])]).toEqual(["alice"]);
  });

  it("asks a resuming client whose session is gone to join afresh", async () => {
    const c = new Client(`access_token=${token("alice")}&reconnect=1&sid=PA_x`);
    const leave = await c.next("leave");
    expect(leave.action).toBe(LeaveRequest_Action.RECONNECT);
  });

  it.each([
    ["a full room", "z", "conv-1", "room is full"],
    ["one room too many", "z", "conv-4", "too many rooms"],
    ["one identity in too many rooms", "x", "conv-3", "too many rooms for this identity"],
  ])("refuses %s with 403", async (_name, identity, room, message) => {
    // Three rooms at most, two in each, an identity in two: conv-1 is full, x is in two rooms.
    await join("x", "conv-1");
    await join("y", "conv-1");
    await join("x", "conv-2");
    await join("w", "conv-3");
    expect(await status(`/rtc/validate?access_token=${token(identity, room)}`)).toEqual([403, message]);
    // An identity already inside may always come back, and others still get rooms of their own.
    expect(await status(`/rtc/validate?access_token=${token("x", "conv-1")}`)).toEqual([200, "success"]);
    expect(await status(`/rtc/validate?access_token=${token("v", "conv-3")}`)).toEqual([200, "success"]);
  });

  it("frees an identity's room when it leaves", async () => {
    await join("x", "conv-1");
    const { c } = await join("x", "conv-2");
    expect((await status(`/rtc/validate?access_token=${token("x", "conv-3")}`))[0]).toBe(403);
    c.send({ case: "leave", value: new LeaveRequest({ reason: DisconnectReason.CLIENT_INITIATED }) });
    await c.closedWith();
    expect(await status(`/rtc/validate?access_token=${token("x", "conv-3")}`)).toEqual([200, "success"]);
  });
});

describe("resuming", () => {
  beforeEach(async () => {
    await restart({ resumeWindow: 2 });
  });

  it("keeps a dropped session for the resume window: the others see nothing, the client gets it back", async () => {
    const { c: a } = await join("alice");
    const { c: b, j: jb } = await join("bob");
    const sid = jb.participant?.sid ?? "";
    b.ws.terminate();
    await sleep(500);
    const again = new Client(`access_token=${token("bob")}&reconnect=1&sid=${sid}`);
    const reconnect = await again.next("reconnect");
    expect(reconnect.serverInfo?.protocol).toBeGreaterThan(0);
    expect(again.got[0]?.message.case).toBe("reconnect");
    // Told how the others are now.
    const update = await again.next("update");
    expect(update.participants.map((p) => p.identity)).toEqual(["alice"]);
    again.send({ case: "ping", value: 1n });
    await again.next("pong");
    await sleep(2500);
    expect(a.got.some((r) => r.message.case === "update" && gone(sid)(r.message.value))).toBe(false);
  });

  it("ends a session that does not come back within the window", async () => {
    const { c: a } = await join("alice");
    const { c: b, j: jb } = await join("bob");
    b.ws.terminate();
    const pinger = setInterval(() => {
      a.send({ case: "ping", value: 1n });
    }, 500);
    try {
      await a.next("update", gone(jb.participant?.sid), 5000);
    } finally {
      clearInterval(pinger);
    }
  });

  it.each([
    ["continues the session that is still in its room", true, "reconnect"],
    ["tells a client whose session is gone to stop", false, "leave"],
  ])("with an expired token: %s", async (_name, live, first) => {
    const { c, j } = await join("bob");
    await join("alice");
    c.ws.terminate();
    const sid = live ? (j.participant?.sid ?? "") : "PA_gone";
    const expired = token("bob", "conv-1", {}, nowSeconds() - 60);
    expect(await status(`/rtc/validate?access_token=${expired}`)).toEqual([401, "token expired"]);
    const again = new Client(`access_token=${expired}&reconnect=1&sid=${sid}`);
    await again.next(first as "reconnect" | "leave");
    if (!live) expect((await again.next("leave")).action).toBe(LeaveRequest_Action.DISCONNECT);
  });
});

describe("messages", () => {
  it("answers both kinds of ping", async () => {
    const { c } = await join("alice");
    c.send({ case: "ping", value: 5n });
    expect(await c.next("pong")).toBeGreaterThan(0n);
    c.send({ case: "pingReq", value: new Ping({ timestamp: 1234n, rtt: 0n }) });
    expect((await c.next("pongResp")).lastPingTimestamp).toBe(1234n);
  });

  it("publishes a track request with the client's encryption and a track id", async () => {
    const { c } = await join("alice");
    c.send({
      case: "addTrack",
      value: new AddTrackRequest({
        cid: "cid-1",
        name: "mic",
        type: TrackType.AUDIO,
        source: TrackSource.MICROPHONE,
        encryption: Encryption_Type.GCM,
      }),
    });
    const published = await c.next("trackPublished");
    expect(published.cid).toBe("cid-1");
    expect(published.track).toMatchObject({
      type: TrackType.AUDIO,
      encryption: Encryption_Type.GCM,
      name: "mic",
    });
    expect(published.track?.sid).toMatch(/^TR_/);
    // Muting a track the others do not know yet changes nothing and sends nothing.
    c.send({ case: "mute", value: new MuteTrackRequest({ sid: published.track?.sid ?? "", muted: true }) });
  });

  it.each([
    ["a source the token does not grant", { canPublishSources: ["microphone"] }, TrackSource.CAMERA],
    ["no publish grant", { canPublish: false, canSubscribe: true }, TrackSource.MICROPHONE],
  ])("ignores a track request with %s", async (_name, grants, source) => {
    const c = new Client(`access_token=${token("alice", "conv-1", grants)}`);
    await c.next("join");
    c.send({ case: "addTrack", value: new AddTrackRequest({ cid: "c", type: TrackType.VIDEO, source }) });
    c.send({ case: "ping", value: 1n });
    await c.next("pong");
    expect(c.got.some((r) => r.message.case === "trackPublished")).toBe(false);
  });

  it("on one connection, asks a receiver for a section per new track and maps it in the answer", async () => {
    const { c: a } = await join("alice");
    a.send({
      case: "addTrack",
      value: new AddTrackRequest({ cid: "mic-a", type: TrackType.AUDIO, source: TrackSource.MICROPHONE }),
    });
    const published = await a.next("trackPublished");
    const offer = offerSdp([{ kind: "audio", direction: "sendonly", cid: "mic-a" }]);
    const b = new Client(`access_token=${token("bob")}&join_request=${joinRequest({})}`, "/rtc/v1");
    await b.next("join");
    a.send({ case: "offer", value: new SessionDescription({ type: "offer", sdp: offer, id: 1 }) });
    await a.next("answer");
    expect(await b.next("mediaSectionsRequirement")).toMatchObject({ numAudios: 1, numVideos: 0 });
    b.send({
      case: "offer",
      value: new SessionDescription({
        type: "offer",
        sdp: offerSdp([{ kind: "audio", direction: "recvonly" }]),
        id: 1,
      }),
    });
    const answer = await b.next("answer");
    expect(answer.midToTrackId).toEqual({ "0": published.track?.sid });
    expect(answer.sdp).toMatch(/a=sendonly/);
    expect(answer.sdp).toContain(
      `a=msid:${a.got[0]?.message.case === "join" ? a.got[0].message.value.participant?.sid : ""}|`,
    );
  });

  it("tells the others when a participant leaves, and closes the empty room", async () => {
    const { c: a } = await join("alice");
    const { c: b, j: jb } = await join("bob");
    b.send({ case: "leave", value: new LeaveRequest({ reason: DisconnectReason.CLIENT_INITIATED }) });
    const update = await a.next("update", (u) =>
      u.participants.some((p) => p.state === ParticipantInfo_State.DISCONNECTED),
    );
    expect(update.participants[0]?.sid).toBe(jb.participant?.sid);
    a.ws.close();
    await a.closedWith();
    for (let i = 0; i < 20 && server.rooms.size > 0; i++) await sleep(50);
    expect(server.rooms.size).toBe(0);
  });

  it("drops a participant that goes silent for the ping timeout", async () => {
    const { c: a } = await join("alice");
    const { j: jb } = await join("bob");
    // alice keeps pinging; bob says nothing after joining.
    const pinger = setInterval(() => {
      a.send({ case: "ping", value: 1n });
    }, 500);
    try {
      // The room thread checks silence on its own clock: give a loaded machine its time.
      const update = await a.next("update", gone(jb.participant?.sid), 15_000);
      expect(update.participants[0]?.identity).toBe("bob");
    } finally {
      clearInterval(pinger);
    }
  });
});

describe("bad input", () => {
  const sendOffer = (sdp: string) => (ws: WebSocket) => {
    ws.send(
      new SignalRequest({
        message: { case: "offer", value: new SessionDescription({ type: "offer", sdp, id: 1 }) },
      }).toBinary(),
    );
  };
  it.each([
    [
      "a malformed frame",
      (ws: WebSocket) => {
        ws.send(Buffer.from([0x0a, 0xff, 0xff, 0xff]));
      },
      1007,
    ],
    [
      "an empty message",
      (ws: WebSocket) => {
        ws.send(new SignalRequest({}).toBinary());
      },
      1007,
    ],
    [
      "a text frame",
      (ws: WebSocket) => {
        ws.send("hello");
      },
      1007,
    ],
    [
      "a frame over the size limit",
      (ws: WebSocket) => {
        ws.send(Buffer.alloc(8192));
      },
      1009,
    ],
    [
      "a track name past its bound",
      (ws: WebSocket) => {
        const request = new AddTrackRequest({ cid: "c", name: "n".repeat(300), type: TrackType.AUDIO });
        ws.send(new SignalRequest({ message: { case: "addTrack", value: request } }).toBinary());
      },
      1007,
    ],
    [
      "an offer with more sections than allowed",
      sendOffer(
        offerSdp(Array.from({ length: 5 }, () => ({ kind: "audio", direction: "recvonly" }) as const)),
      ),
      1007,
    ],
  ])("closes the connection on %s and goes on serving the others", async (_name, sendBad, code) => {
    const { c: a } = await join("alice");
    const { c: b } = await join("bob");
    sendBad(b.ws);
    expect((await b.closedWith()).code).toBe(code);
    await a.next("update", (u) =>
      u.participants.some((p) => p.identity === "bob" && p.state === ParticipantInfo_State.DISCONNECTED),
    );
    const { j } = await join("carol");
    expect(j.otherParticipants.map((p) => p.identity)).toEqual(["alice"]);
  });
});
