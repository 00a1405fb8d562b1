// The HTTP and WebSocket front on the main thread: token check, admission, the signalling
// sockets at /rtc (two connections) and /rtc/v1 (one connection), and the validate endpoints the
// client asks when a socket could not be opened. Rooms live on host threads; this thread only
// moves frames, so /health and new joins are answered whatever a room is busy with. Every
// connection's frames are bounded both ways: what waits to be handled pauses the socket, and a
// socket that does not take what is sent to it is cut.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { Duplex } from "node:stream";
import { promisify } from "node:util";
import { gunzip } from "node:zlib";
import {
  JoinRequest,
  Pong,
  SignalRequest,
  SignalResponse,
  WrappedJoinRequest,
  WrappedJoinRequest_Compression,
} from "@livekit/protocol";
import { type WebSocket, WebSocketServer } from "ws";
import { type FromHost, type HostLink, type JoinParams, resumeRefused, workerHost } from "./hostLink.js";
import type { Settings } from "./settings.js";
import { type Grants, TokenError, verifyToken } from "./token.js";

const unzip = promisify(gunzip);

/** Largest join request a single-connection client sends in its address, before and after unzipping. */
const maxJoinRequestChars = 64 * 1024;
const maxJoinRequestBytes = 512 * 1024;
/** A connection stops being read while this much waits for its room's thread. */
const maxFramesWaiting = 32;
/** How long a closing handshake may take before the socket is cut. */
const closeGraceMs = 2000;
/** No ping is larger than this; larger frames go to the room's thread without a look. */
const maxPingBytes = 64;

class Refusal extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export interface MediaRoomServer {
  /** The port it listens on (useful when the setting was 0). */
  port: number;
  /** Rooms and the identities in them, as this thread counts them (sessions waiting to resume too). */
  rooms: ReadonlyMap<string, { members: ReadonlyMap<string, number> }>;
  close(): Promise<void>;
}

export interface ServerOptions {
  /** Hosts to place rooms on; by default a thread each, as many as the settings say. */
  hosts?: HostLink[];
}

interface HostEntry {
  link: HostLink;
  rooms: number;
}

interface RoomEntry {
  host: HostEntry;
  /** identity → the connection of its latest join; a session that left names its own. */
  members: Map<string, number>;
}

interface Conn {
  id: number;
  ws: WebSocket;
  host: HostEntry;
  /** Who it is, for the log. */
  who: string;
  lastSeen: number;
  waitingBytes: number;
  waitingFrames: number;
  paused: boolean;
  /** When each frame handed to the socket was handed, oldest first, until it is written. */
  unsent: number[];
  cut: boolean;
}

function log(line: string): void {
  process.stderr.write(`mediaroom: ${line}\n`);
}

/** The join request a single-connection client sends in its address. */
async function joinRequestOf(url: URL): Promise<JoinRequest> {
  const raw = url.searchParams.get("join_request") ?? "";
  if (raw === "" || raw.length > maxJoinRequestChars) throw new Refusal(400, "bad join request");
  try {
    const wrapped = WrappedJoinRequest.fromBinary(Buffer.from(raw, "base64"));
    const bytes =
      wrapped.compression === WrappedJoinRequest_Compression.GZIP
        ? await unzip(wrapped.joinRequest, { maxOutputLength: maxJoinRequestBytes })
        : wrapped.joinRequest;
    return JoinRequest.fromBinary(bytes);
  } catch {
    throw new Refusal(400, "bad join request");
  }
}

export async function startServer(settings: Settings, options: ServerOptions = {}): Promise<MediaRoomServer> {
  const { limits } = settings;
  const wss = new WebSocketServer({ noServer: true, maxPayload: limits.maxFrameBytes });
  const hosts: HostEntry[] = [];
  const rooms = new Map<string, RoomEntry>();
  const roomsOf = new Map<string, Set<string>>();
  const conns = new Map<number, Conn>();
  let nextConn = 1;

  function onHostMessage(m: FromHost): void {
    switch (m.t) {
      case "send": {
        const c = conns.get(m.conn);
        if (c) deliver(c, m.bytes);
        return;
      }
      case "close": {
        const c = conns.get(m.conn);
        if (!c) return;
        if (c.ws.readyState === c.ws.OPEN) c.ws.close(m.code, m.reason);
        setTimeout(() => {
          c.ws.terminate();
        }, closeGraceMs).unref();
        return;
      }
      case "done": {
        const c = conns.get(m.conn);
        if (!c) return;
        c.waitingBytes -= m.bytes;
        c.waitingFrames -= 1;
        if (c.paused && c.waitingBytes <= limits.maxFrameBytes && c.waitingFrames <= maxFramesWaiting / 2) {
          c.paused = false;
          c.ws.resume();
        }
        return;
      }
      case "left": {
        const entry = rooms.get(m.room);
        if (!entry || entry.members.get(m.identity) !== m.conn) return;
        entry.members.delete(m.identity);
        roomsOf.get(m.identity)?.delete(m.room);
        if (roomsOf.get(m.identity)?.size === 0) roomsOf.delete(m.identity);
        if (entry.members.size === 0) {
          rooms.delete(m.room);
          entry.host.rooms -= 1;
        }
        return;
      }
      case "ready":
      case "stopped":
        return;
    }
  }

  function addHost(link: HostLink): HostEntry {
    const entry = { link, rooms: 0 };
    link.onMessage(onHostMessage);
    hosts.push(entry);
    return entry;
  }
  // Threads start with the server, so that a room placed on one never waits for it to load.
  for (const link of options.hosts ?? Array.from({ length: settings.workers }, () => workerHost(settings))) {
    addHost(link);
  }

  /** The host with the fewest rooms. */
  function pickHost(): HostEntry {
    let best = hosts[0];
    for (const h of hosts) if (!best || h.rooms < best.rooms) best = h;
    if (!best) throw new Error("no room host");
    return best;
  }

  // --- sockets ---------------------------------------------------------------------------------

  function cut(c: Conn, why: "stalled" | "silent", text: string): void {
    if (c.cut) return;
    c.cut = true;
    log(`${c.who}: ${text}`);
    c.ws.terminate();
    c.host.link.post({ t: "gone", conn: c.id, why });
  }

  /**
   * A socket that holds more than the bound beyond what the system took from it, or holds a frame
   * longer than the bound, is not reading: it is cut.
   */
  function checkUnsent(c: Conn, now: number): void {
    if (c.cut) return;
    if (c.ws.bufferedAmount > limits.maxQueuedBytes) {
      cut(c, "stalled", `does not read, ${c.ws.bufferedAmount} bytes not taken`);
      return;
    }
    const oldest = c.unsent[0];
    if (oldest !== undefined && now - oldest > limits.maxQueueSeconds * 1000) {
      cut(c, "stalled", `does not read, nothing taken for ${limits.maxQueueSeconds} s`);
    }
  }

  function deliver(c: Conn, bytes: Uint8Array): void {
    if (c.cut || c.ws.readyState !== c.ws.OPEN) return;
    c.unsent.push(Date.now());
    // Written (or failed): either way it no longer waits in this process. Writes finish in order.
    c.ws.send(bytes, { binary: true }, () => c.unsent.shift());
    checkUnsent(c, Date.now());
  }

  // Silence longer than the ping timeout (a frozen or vanished client) cuts the connection too;
  // its session then waits for a resume.
  const watcher = setInterval(() => {
    const now = Date.now();
    for (const c of conns.values()) {
      checkUnsent(c, now);
      if (now - c.lastSeen > settings.pingTimeout * 1000) {
        cut(c, "silent", `no ping for ${settings.pingTimeout} s`);
      }
    }
  }, 1000);
  watcher.unref();

  /**
   * Answers a ping here, whatever the room's thread is busy with: a client that pings is there,
   * and is not to be dropped because its room is slow. Gives false for any other frame.
   */
  function answeredPing(c: Conn, frame: Uint8Array): boolean {
    if (frame.length > maxPingBytes) return false;
    let m: SignalRequest["message"];
    try {
      m = SignalRequest.fromBinary(frame).message;
    } catch {
      return false;
    }
    if (m.case === "ping") {
      deliver(c, new SignalResponse({ message: { case: "pong", value: BigInt(Date.now()) } }).toBinary());
      return true;
    }
    if (m.case === "pingReq") {
      const pong = new Pong({ lastPingTimestamp: m.value.timestamp, timestamp: BigInt(Date.now()) });
      deliver(c, new SignalResponse({ message: { case: "pongResp", value: pong } }).toBinary());
      return true;
    }
    return false;
  }

  function attach(ws: WebSocket, host: HostEntry, who: string): Conn {
    const c: Conn = {
      id: nextConn++,
      ws,
      host,
      who,
      lastSeen: Date.now(),
      waitingBytes: 0,
      waitingFrames: 0,
      paused: false,
      unsent: [],
      cut: false,
    };
    conns.set(c.id, c);
    ws.on("message", (data, isBinary) => {
      if (c.cut) return;
      if (!isBinary) {
        ws.close(1007, "text frames are not spoken here");
        return;
      }
      const frame = new Uint8Array(
        Buffer.isBuffer(data) ? data : Buffer.concat(Array.isArray(data) ? data : [Buffer.from(data)]),
      );
      c.lastSeen = Date.now();
      if (answeredPing(c, frame)) return;
      c.waitingBytes += frame.length;
      c.waitingFrames += 1;
      host.link.post({ t: "frame", conn: c.id, bytes: frame });
      // What waits for the room's thread is bounded: past the bound the client waits instead.
      if (!c.paused && (c.waitingBytes > 2 * limits.maxFrameBytes || c.waitingFrames > maxFramesWaiting)) {
        c.paused = true;
        ws.pause();
      }
    });
    ws.on("close", () => {
      conns.delete(c.id);
      if (!c.cut) host.link.post({ t: "gone", conn: c.id, why: "closed" });
    });
    ws.on("error", () => undefined);
    return c;
  }

  // --- admission -------------------------------------------------------------------------------

  /** Checks the token (an expired one only for a resume) and gives the grants or throws a Refusal. */
  function grantsOf(url: URL, resume: boolean): { grants: Grants; expired: boolean } {
    const token = url.searchParams.get("access_token") ?? "";
    if (!token) throw new Refusal(401, "no access token");
    try {
      return { grants: verifyToken(token, settings), expired: false };
    } catch (err) {
      if (!(err instanceof TokenError)) throw err;
      if (resume && err.message === "token expired") {
        return {
          grants: verifyToken(token, settings, Date.now() / 1000, { allowExpired: true }),
          expired: true,
        };
      }
      throw new Refusal(401, err.message);
    }
  }

  /** The limits a new session must fit in; a session already in its room always comes back. */
  function checkLimits(grants: Grants): void {
    const room = rooms.get(grants.room);
    if (room?.members.has(grants.identity)) return;
    if (!room && rooms.size >= limits.maxRooms) throw new Refusal(403, "too many rooms");
    if ((roomsOf.get(grants.identity)?.size ?? 0) >= limits.maxRoomsPerIdentity) {
      throw new Refusal(403, "too many rooms for this identity");
    }
    if (room && room.members.size >= limits.maxParticipantsPerRoom) throw new Refusal(403, "room is full");
  }

  async function joinOf(url: URL): Promise<{ grants: Grants; join: JoinParams }> {
    const v1 = url.pathname.startsWith("/rtc/v1");
    let join: JoinParams;
    if (v1) {
      const request = await joinRequestOf(url);
      const offer = request.publisherOffer;
      join = {
        path: "v1",
        resume: request.reconnect,
        sid: request.participantSid,
        autoSubscribe: request.connectionSettings?.autoSubscribe ?? true,
        tokenExpired: false,
        offer: offer && offer.sdp !== "" ? { sdp: offer.sdp, id: offer.id } : undefined,
      };
    } else {
      join = {
        path: "v0",
        resume: url.searchParams.get("reconnect") === "1",
        sid: url.searchParams.get("sid") ?? "",
        autoSubscribe: url.searchParams.get("auto_subscribe") !== "0",
        tokenExpired: false,
        offer: undefined,
      };
    }
    const { grants, expired } = grantsOf(url, join.resume);
    join.tokenExpired = expired;
    if (!join.resume) checkLimits(grants);
    return { grants, join };
  }

  const signalPaths = new Set(["/rtc", "/rtc/v1"]);

  function answerHttp(req: IncomingMessage, res: ServerResponse): void {
    const url = new URL(req.url ?? "/", "http://localhost");
    const reply = (status: number, body: string) => {
      res.writeHead(status, {
        "content-type": "text/plain; charset=utf-8",
        "access-control-allow-origin": "*",
      });
      res.end(body);
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        "access-control-allow-origin": "*",
        "access-control-allow-methods": "GET",
        "access-control-allow-headers": "authorization, content-type",
      });
      res.end();
      return;
    }
    if (url.pathname === "/" || url.pathname === "/health") {
      reply(200, "OK");
      return;
    }
    if (url.pathname === "/rtc/validate" || url.pathname === "/rtc/v1/validate") {
      url.pathname = url.pathname.slice(0, -"/validate".length);
      joinOf(url).then(
        () => {
          reply(200, "success");
        },
        (err: unknown) => {
          if (err instanceof Refusal) reply(err.status, err.message);
          else reply(500, "internal error");
        },
      );
      return;
    }
    reply(404, "not found");
  }

  function refuseUpgrade(socket: Duplex, status: number, message: string): void {
    const reason =
      { 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found" }[status] ?? "Error";
    const body = Buffer.from(message);
    socket.end(
      `HTTP/1.1 ${status} ${reason}\r\nContent-Type: text/plain; charset=utf-8\r\n` +
        `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${message}`,
    );
  }

  function onUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    socket.on("error", () => undefined);
    const url = new URL(req.url ?? "/", "http://localhost");
    if (!signalPaths.has(url.pathname)) {
      refuseUpgrade(socket, 404, "not found");
      return;
    }
    joinOf(url).then(
      ({ grants, join }) => {
        if (socket.destroyed) return;
        // Admission again: others may have come in while the join request was unpacked.
        if (!join.resume) {
          try {
            checkLimits(grants);
          } catch (err) {
            if (err instanceof Refusal) {
              refuseUpgrade(socket, err.status, err.message);
              return;
            }
            throw err;
          }
        }
        wss.handleUpgrade(req, socket, head, (ws) => {
          let entry = rooms.get(grants.room);
          if (!entry && join.resume) {
            // The room is gone, and the session with it.
            ws.send(resumeRefused(join.tokenExpired));
            ws.close(1000, "rejoin");
            return;
          }
          if (!entry) {
            entry = { host: pickHost(), members: new Map() };
            entry.host.rooms += 1;
            rooms.set(grants.room, entry);
          }
          const c = attach(ws, entry.host, `${grants.identity} in ${grants.room}`);
          if (!join.resume) {
            entry.members.set(grants.identity, c.id);
            let mine = roomsOf.get(grants.identity);
            if (!mine) roomsOf.set(grants.identity, (mine = new Set()));
            mine.add(grants.room);
          }
          entry.host.link.post({ t: "open", conn: c.id, grants, join });
        });
      },
      (err: unknown) => {
        refuseUpgrade(
          socket,
          err instanceof Refusal ? err.status : 500,
          err instanceof Error ? err.message : "error",
        );
      },
    );
  }

  // Listening means joins are taken: the room threads have loaded.
  await Promise.all(hosts.map((h) => h.link.ready));

  const server: Server = createServer(answerHttp);
  server.on("upgrade", onUpgrade);
  server.on("clientError", (_err, socket) => socket.destroy());
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(settings.port, settings.host, () => {
      resolve();
    });
  });
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : settings.port;

  return {
    port,
    rooms,
    close: async () => {
      clearInterval(watcher);
      await Promise.all(hosts.map((h) => h.link.stop()));
      for (const client of wss.clients) client.terminate();
      await new Promise<void>((resolve) =>
        server.close(() => {
          resolve();
        }),
      );
    },
  };
}
