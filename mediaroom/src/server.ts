// The HTTP and WebSocket front: token check, the signalling socket at /rtc, and the validate
// endpoint the client asks when a socket could not be opened.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { Duplex } from "node:stream";
import {
  ClientConfigSetting,
  ClientConfiguration,
  DisconnectReason,
  JoinResponse,
  LeaveRequest,
  LeaveRequest_Action,
  ServerInfo,
  SignalResponse,
} from "@livekit/protocol";
import { type WebSocket, WebSocketServer } from "ws";
import { Participant, ProtocolError } from "./participant.js";
import { Room } from "./room.js";
import type { Settings } from "./settings.js";
import { type Grants, signToken, TokenError, verifyToken } from "./token.js";

/** The version we answer as: old enough that the client keeps to the two-connection protocol. */
export const serverVersion = "1.9.0";
const protocolVersion = 16;
const refreshEveryMs = 5 * 60_000;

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
  rooms: Map<string, Room>;
  close(): Promise<void>;
}

function log(line: string): void {
  process.stderr.write(`mediaroom: ${line}\n`);
}

export async function startServer(settings: Settings): Promise<MediaRoomServer> {
  const rooms = new Map<string, Room>();
  const wss = new WebSocketServer({ noServer: true, maxPayload: settings.limits.maxFrameBytes });

  /** Checks the token and the limits; gives the grants or throws a Refusal. */
  function admit(url: URL): Grants {
    const token = url.searchParams.get("access_token") ?? "";
    if (!token) throw new Refusal(401, "no access token");
    let grants: Grants;
    try {
      grants = verifyToken(token, settings);
    } catch (err) {
      if (err instanceof TokenError) throw new Refusal(401, err.message);
      throw err;
    }
    const room = rooms.get(grants.room);
    if (!room && rooms.size >= settings.limits.maxRooms) throw new Refusal(403, "too many rooms");
    if (room) {
      const rejoin = room.byIdentity(grants.identity) !== undefined;
      if (!rejoin && room.participants.size >= settings.limits.maxParticipantsPerRoom) {
        throw new Refusal(403, "room is full");
      }
    }
    return grants;
  }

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
    if (url.pathname === "/rtc/validate") {
      try {
        admit(url);
        reply(200, "success");
      } catch (err) {
        if (err instanceof Refusal) reply(err.status, err.message);
        else reply(500, "internal error");
      }
      return;
    }
    // Including the single-connection path at /rtc/v1: the client falls back to /rtc on a 404.
    reply(404, "not found");
  }

  function refuseUpgrade(socket: Duplex, status: number, message: string): void {
    const reason = status === 401 ? "Unauthorized" : status === 403 ? "Forbidden" : "Not Found";
    const body = Buffer.from(message);
    socket.end(
      `HTTP/1.1 ${status} ${reason}\r\nContent-Type: text/plain; charset=utf-8\r\n` +
        `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${message}`,
    );
  }

  function onUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    socket.on("error", () => undefined);
    const url = new URL(req.url ?? "/", "http://localhost");
    if (url.pathname !== "/rtc") {
      refuseUpgrade(socket, 404, "not found");
      return;
    }
    let grants: Grants;
    try {
      grants = admit(url);
    } catch (err) {
      refuseUpgrade(
        socket,
        err instanceof Refusal ? err.status : 500,
        err instanceof Error ? err.message : "error",
      );
      return;
    }
    const resume = url.searchParams.get("reconnect") === "1";
    wss.handleUpgrade(req, socket, head, (ws) => {
      if (resume) refuseResume(ws);
      else join(ws, grants);
    });
  }

  /** Sessions are not resumed: the client is told to join afresh. */
  function refuseResume(ws: WebSocket): void {
    const leave = new LeaveRequest({
      canReconnect: true,
      reason: DisconnectReason.STATE_MISMATCH,
      action: LeaveRequest_Action.RECONNECT,
    });
    ws.send(new SignalResponse({ message: { case: "leave", value: leave } }).toBinary());
    ws.close(1000, "rejoin");
  }

  function join(ws: WebSocket, grants: Grants): void {
    let room = rooms.get(grants.room);
    if (!room) {
      room = new Room(grants.room, (r) => {
        if (rooms.get(r.name) === r) rooms.delete(r.name);
      });
      rooms.set(grants.room, room);
    }
    const previous = room.byIdentity(grants.identity);
    if (previous) room.leave(previous, DisconnectReason.DUPLICATE_IDENTITY);
    // The old session may have been the last one; the room then closed.
    if (!rooms.has(grants.room)) rooms.set(grants.room, room);

    const socket = {
      send: (bytes: Uint8Array) => {
        if (ws.readyState === ws.OPEN) ws.send(bytes);
      },
      close: (code: number, reason: string) => {
        if (ws.readyState === ws.OPEN || ws.readyState === ws.CONNECTING) ws.close(code, reason);
      },
    };
    const current = room;
    const p = new Participant(grants, socket, current, settings.limits.maxTracksPerParticipant);
    p.send({
      case: "join",
      value: new JoinResponse({
        room: current.info(),
        participant: p.info(),
        otherParticipants: current.others(p).map((o) => o.info()),
        serverVersion,
        serverInfo: new ServerInfo({ version: serverVersion, protocol: protocolVersion }),
        subscriberPrimary: false,
        pingTimeout: settings.pingTimeout,
        pingInterval: settings.pingInterval,
        iceServers: [],
        clientConfiguration: new ClientConfiguration({ resumeConnection: ClientConfigSetting.DISABLED }),
      }),
    });
    current.add(p);
    const refresh = () => {
      const now = Math.floor(Date.now() / 1000);
      const token = signToken(
        {
          iss: settings.apiKey,
          sub: grants.identity,
          name: grants.name,
          metadata: grants.metadata,
          nbf: now,
          exp: now + 600,
          video: {
            room: grants.room,
            roomJoin: true,
            canPublish: grants.canPublish,
            canSubscribe: grants.canSubscribe,
            canPublishData: grants.canPublishData,
            canPublishSources: grants.canPublishSources,
          },
        },
        settings.apiSecret,
      );
      p.send({ case: "refreshToken", value: token });
    };
    refresh();
    const refresher = setInterval(refresh, refreshEveryMs);
    refresher.unref();

    // Frames are handled one after another, in the order they came.
    let chain = Promise.resolve();
    ws.on("message", (data, isBinary) => {
      const frame = Buffer.isBuffer(data)
        ? data
        : Buffer.concat(Array.isArray(data) ? data : [Buffer.from(data)]);
      chain = chain.then(async () => {
        if (p.closed) return;
        try {
          if (!isBinary) throw new ProtocolError("text frames are not spoken here");
          await p.handle(frame);
        } catch (err) {
          const message = err instanceof Error ? err.message : String(err);
          log(`${p.identity} in ${current.name}: ${message}`);
          if (err instanceof ProtocolError) ws.close(1007, message.slice(0, 120));
          current.leave(p, DisconnectReason.STATE_MISMATCH);
        }
      });
    });
    ws.on("close", () => {
      clearInterval(refresher);
      current.leave(p, DisconnectReason.SIGNAL_CLOSE);
    });
    ws.on("error", () => undefined);
  }

  // Participants who went silent (a frozen or vanished client) are dropped after the ping timeout.
  const sweeper = setInterval(() => {
    const deadline = Date.now() - settings.pingTimeout * 1000;
    for (const room of [...rooms.values()]) {
      for (const p of [...room.participants.values()]) {
        if (p.lastSeen < deadline) {
          log(`${p.identity} in ${room.name}: no ping for ${settings.pingTimeout} s`);
          room.leave(p, DisconnectReason.SIGNAL_CLOSE);
        }
      }
    }
  }, 1000);
  sweeper.unref();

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
      clearInterval(sweeper);
      for (const room of [...rooms.values()]) room.close(DisconnectReason.SERVER_SHUTDOWN);
      for (const client of wss.clients) client.terminate();
      await new Promise<void>((resolve) =>
        server.close(() => {
          resolve();
        }),
      );
    },
  };
}
