// The signalling server on loopback, driven with raw protocol frames over a WebSocket.
import {
  AddTrackRequest,
  DisconnectReason,
  LeaveRequest,
  LeaveRequest_Action,
  MuteTrackRequest,
  ParticipantInfo_State,
  Ping,
  SignalRequest,
  SignalResponse,
  TrackSource,
  TrackType,
  Encryption_Type,
} from "@livekit/protocol";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import WebSocket from "ws";
import { type MediaRoomServer, startServer } from "../src/server.js";
import { defaultLimits, type Settings } from "../src/settings.js";
import { signToken } from "../src/token.js";

const secret = "0123456789abcdef0123456789abcdef";
let server: MediaRoomServer;
let base: string;
const sockets: WebSocket[] = [];

function settings(overrides: Partial<Settings["limits"]> = {}): Settings {
  return {
    host: "127.0.0.1",
    port: 0,
    apiKey: "devkey",
    apiSecret: secret,
    pingInterval: 1,
    pingTimeout: 2,
    limits: { ...defaultLimits, maxParticipantsPerRoom: 2, maxRooms: 2, maxFrameBytes: 4096, ...overrides },
  };
}

function token(identity: string, room = "conv-1", video: Record<string, unknown> = {}): string {
  const now = Math.floor(Date.now() / 1000);
  return signToken(
    {
      iss: "devkey",
      sub: identity,
      name: identity,
      nbf: now,
      exp: now + 60,
      video: { room, roomJoin: true, canPublish: true, canSubscribe: true, canPublishData: true, ...video },
    },
    secret,
  );
}

/** A raw signalling client: the responses it got, in order, and a way to wait for one. */
class Client {
  readonly ws: WebSocket;
  readonly got: SignalResponse[] = [];
  closed: { code: number; reason: string } | undefined;
  private waiters: (() => void)[] = [];

  constructor(query: string) {
    this.ws = new WebSocket(`${base.replace("http", "ws")}/rtc?${query}`);
    sockets.push(this.ws);
    this.ws.on("message", (data: Buffer) => {
      this.got.push(SignalResponse.fromBinary(new Uint8Array(data)));
      this.wake();
    });
    this.ws.on("close", (code, reason) => {
      this.closed = { code, reason: reason.toString() };
      this.wake();
    });
    this.ws.on("error", () => undefined);
  }

  private wake(): void {
    const w = this.waiters;
    this.waiters = [];
    for (const f of w) f();
  }

  async next<C extends NonNullable<SignalResponse["message"]["case"]>>(
    kind: C,
    test: (v: Extract<SignalResponse["message"], { case: C }>["value"]) => boolean = () => true,
  ): Promise<Extract<SignalResponse["message"], { case: C }>["value"]> {
    const deadline = Date.now() + 5000;
    for (;;) {
      const hit = this.got.find((r) => r.message.case === kind && test(r.message.value as never));
      if (hit) return hit.message.value as never;
      if (Date.now() > deadline)
        throw new Error(`no ${kind}; got ${this.got.map((r) => r.message.case).join(", ")}`);
      await new Promise<void>((r) => {
        this.waiters.push(r);
        setTimeout(r, 100);
      });
    }
  }

  async closedWith(): Promise<{ code: number; reason: string }> {
    for (let i = 0; i < 50 && !this.closed; i++) await new Promise((r) => setTimeout(r, 100));
    if (!this.closed) throw new Error("still open");
    return this.closed;
  }

  send(message: SignalRequest["message"]): void {
    this.ws.send(new SignalRequest({ message }).toBinary());
  }
}

async function join(identity: string, room = "conv-1") {
  const c = new Client(`access_token=${token(identity, room)}&protocol=16`);
  const j = await c.next("join");
  return { c, j };
}

async function status(path: string): Promise<[number, string]> {
  const res = await fetch(`${base}${path}`);
  return [res.status, await res.text()];
}

async function start(overrides: Partial<Settings["limits"]> = {}) {
  server = await startServer(settings(overrides));
  base = `http://127.0.0.1:${server.port}`;
}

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
    ["a good token", `/rtc/validate?access_token=${token("a")}`, 200, "success"],
    ["the single-connection path", `/rtc/v1/validate?access_token=${token("a")}`, 404, "not found"],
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

  it("sends a fresh token for reconnecting", async () => {
    const { c } = await join("alice");
    const refreshed = await c.next("refreshToken");
    expect(refreshed.split(".")).toHaveLength(3);
  });

  it("ends the older session of an identity that joins again", async () => {
    const { c: first } = await join("alice");
    await join("alice");
    const leave = await first.next("leave");
    expect(leave.reason).toBe(DisconnectReason.DUPLICATE_IDENTITY);
    expect([...(server.rooms.get("conv-1")?.participants.values() ?? [])].map((p) => p.identity)).toEqual([
      "alice",
    ]);
  });

  it("asks a resuming client to join afresh", async () => {
    const c = new Client(`access_token=${token("alice")}&reconnect=1&sid=PA_x`);
    const leave = await c.next("leave");
    expect(leave.action).toBe(LeaveRequest_Action.RECONNECT);
  });

  it.each([
    ["a full room", "conv-1", "room is full"],
    ["one room too many", "conv-3", "too many rooms"],
  ])("refuses %s with 403", async (_name, room, message) => {
    // Two rooms of at most two: conv-1 is full, and no third room fits.
    await join("x", "conv-1");
    await join("y", "conv-1");
    await join("w", "conv-2");
    expect(await status(`/rtc/validate?access_token=${token("z", room)}`)).toEqual([403, message]);
    // An identity already inside may always come back.
    expect(await status(`/rtc/validate?access_token=${token("x", "conv-1")}`)).toEqual([200, "success"]);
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
    for (let i = 0; i < 20 && server.rooms.size > 0; i++) await new Promise((r) => setTimeout(r, 50));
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
      const update = await a.next("update", (u) =>
        u.participants.some(
          (p) => p.sid === jb.participant?.sid && p.state === ParticipantInfo_State.DISCONNECTED,
        ),
      );
      expect(update.participants[0]?.identity).toBe("bob");
    } finally {
      clearInterval(pinger);
    }
  });
});

describe("bad input", () => {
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
