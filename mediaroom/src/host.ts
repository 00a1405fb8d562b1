// A room host: the rooms placed on one thread, their participants and media. It hears of
// connections, frames and closed sockets from the main thread and answers with frames to send.
// Everything here runs on the host's thread.
import { ClientConfiguration, DisconnectReason, JoinResponse, SessionDescription } from "@livekit/protocol";
import { type HostPort, type JoinParams, resumeRefused, type ToHost } from "./hostLink.js";
import { Participant, ProtocolError, type SignalSocket, serverInfo } from "./participant.js";
import { Room } from "./room.js";
import type { Settings } from "./settings.js";
import { type Grants, signToken } from "./token.js";

const refreshEveryMs = 5 * 60_000;
/** Work on one request that takes longer than this is logged. */
const slowWorkMs = 3000;
const sweepEveryMs = 1000;

interface Session {
  participant: Participant | undefined;
  /** Frames of one connection are handled one after another, in the order they came. */
  chain: Promise<void>;
}

function log(line: string): void {
  process.stderr.write(`mediaroom: ${line}\n`);
}

/** Starts hosting on this thread; `closed` resolves after a stop message has closed every room. */
export function startHost(settings: Settings, port: HostPort): { closed: Promise<void> } {
  const rooms = new Map<string, Room>();
  const sessions = new Map<number, Session>();
  const refreshAt = new Map<Participant, number>();
  /** Seconds in a row a participant's data channels stayed backed up. */
  const backedUp = new Map<Participant, number>();
  let resolveClosed: () => void = () => undefined;
  const closed = new Promise<void>((r) => {
    resolveClosed = r;
  });

  function socketFor(conn: number): SignalSocket {
    return {
      conn,
      send: (bytes) => {
        port.post({ t: "send", conn, bytes });
      },
      close: (code, reason) => {
        port.post({ t: "close", conn, code, reason });
      },
    };
  }

  function roomFor(name: string): Room {
    let room = rooms.get(name);
    if (!room) {
      room = new Room(
        name,
        (r) => {
          if (rooms.get(r.name) === r) rooms.delete(r.name);
        },
        (r, p) => {
          refreshAt.delete(p);
          backedUp.delete(p);
          port.post({ t: "left", room: r.name, identity: p.identity, conn: p.joinConn });
        },
      );
      rooms.set(name, room);
    }
    return room;
  }

  /** The refreshed token keeps the grant's own expiry: a session never outlives its token. */
  function refresh(p: Participant, nowMs: number): void {
    refreshAt.set(p, nowMs + refreshEveryMs);
    const g = p.grants;
    const now = Math.floor(nowMs / 1000);
    if (now >= g.expiresAt) return;
    const token = signToken(
      {
        iss: settings.apiKey,
        sub: g.identity,
        name: g.name,
        metadata: g.metadata,
        nbf: now,
        exp: g.expiresAt,
        video: {
          room: g.room,
          roomJoin: true,
          canPublish: g.canPublish,
          canSubscribe: g.canSubscribe,
          canPublishData: g.canPublishData,
          canPublishSources: g.canPublishSources,
        },
      },
      settings.apiSecret,
    );
    p.send({ case: "refreshToken", value: token });
  }

  function refuseResume(socket: SignalSocket, expired: boolean): void {
    socket.send(resumeRefused(expired));
    socket.close(1000, "rejoin");
  }

  function open(conn: number, grants: Grants, join: JoinParams): void {
    const socket = socketFor(conn);
    const session: Session = { participant: undefined, chain: Promise.resolve() };
    sessions.set(conn, session);
    if (join.resume) {
      const p = rooms.get(grants.room)?.participants.get(join.sid);
      if (!p || p.closed || p.identity !== grants.identity) {
        refuseResume(socket, join.tokenExpired);
        return;
      }
      const previous = p.conn;
      if (previous !== undefined) sessions.delete(previous);
      session.participant = p;
      p.resume(socket);
      return;
    }
    if (join.tokenExpired) {
      refuseResume(socket, true);
      return;
    }
    let room = roomFor(grants.room);
    const previous = room.byIdentity(grants.identity);
    if (previous) room.leave(previous, DisconnectReason.DUPLICATE_IDENTITY);
    // The old session may have been the last one; the room then closed.
    room = roomFor(grants.room);
    const p = new Participant(grants, socket, room, {
      path: join.path,
      limits: settings.limits,
      joinConn: conn,
    });
    session.participant = p;
    p.send({
      case: "join",
      value: new JoinResponse({
        room: room.info(),
        participant: p.info(),
        otherParticipants: room.others(p).map((o) => o.info()),
        serverVersion: serverInfo().version,
        serverInfo: serverInfo(),
        subscriberPrimary: false,
        pingTimeout: settings.pingTimeout,
        pingInterval: settings.pingInterval,
        iceServers: [],
        clientConfiguration: new ClientConfiguration({}),
      }),
    });
    room.add(p);
    refresh(p, Date.now());
    const offer = join.offer;
    if (offer) {
      frameTask(conn, session, undefined, {
        kind: "join offer",
        run: () => p.onOffer(new SessionDescription({ type: "offer", sdp: offer.sdp, id: offer.id })),
      });
    }
  }

  /** A request the session cannot go on after: the connection closes and the participant leaves. */
  function fail(p: Participant, conn: number, err: unknown): void {
    const message = err instanceof Error ? err.message : String(err);
    log(`${p.identity} in ${p.grants.room}: ${message}`);
    if (err instanceof ProtocolError)
      port.post({ t: "close", conn, code: 1007, reason: message.slice(0, 120) });
    rooms.get(p.grants.room)?.leave(p, DisconnectReason.STATE_MISMATCH);
  }

  /**
   * Runs one piece of a connection's work after the ones before it; a failure ends the session.
   * For a frame (`bytes` given) the main thread hears when it is done.
   */
  function frameTask(
    conn: number,
    session: Session,
    bytes: number | undefined,
    work: { kind: string; run: () => Promise<void> },
  ): void {
    session.chain = session.chain.then(async () => {
      const p = session.participant;
      const started = Date.now();
      try {
        if (p && !p.closed && p.conn === conn) await work.run();
      } catch (err) {
        if (p) fail(p, conn, err);
      } finally {
        if (bytes !== undefined) port.post({ t: "done", conn, bytes });
        const took = Date.now() - started;
        if (p && took > slowWorkMs) log(`${p.identity} in ${p.grants.room}: a ${work.kind} took ${took} ms`);
      }
    });
  }

  /** The main thread logged why; the session waits to resume, or leaves without a window. */
  function gone(conn: number): void {
    const session = sessions.get(conn);
    sessions.delete(conn);
    const p = session?.participant;
    if (!p || p.closed || p.conn !== conn) return;
    if (settings.resumeWindow === 0) rooms.get(p.grants.room)?.leave(p, DisconnectReason.SIGNAL_CLOSE);
    else p.detach();
  }

  function sweep(): void {
    const now = Date.now();
    for (const room of [...rooms.values()]) {
      for (const p of [...room.participants.values()]) {
        if (p.closed) continue;
        if (p.detachedAt !== undefined && now - p.detachedAt > settings.resumeWindow * 1000) {
          log(`${p.identity} in ${room.name}: did not come back within ${settings.resumeWindow} s`);
          room.leave(p, DisconnectReason.SIGNAL_CLOSE);
          continue;
        }
        const stuck =
          p.peers.dataBacklog() * 2 > settings.limits.maxQueuedBytes ? (backedUp.get(p) ?? 0) + 1 : 0;
        backedUp.set(p, stuck);
        if (stuck * sweepEveryMs > settings.limits.maxQueueSeconds * 1000) {
          log(`${p.identity} in ${room.name}: does not read its data channel`);
          room.leave(p, DisconnectReason.SIGNAL_CLOSE);
          continue;
        }
        if (now >= (refreshAt.get(p) ?? Infinity)) refresh(p, now);
      }
    }
  }
  const sweeper = setInterval(sweep, sweepEveryMs);
  sweeper.unref();

  port.onMessage((m: ToHost) => {
    switch (m.t) {
      case "open":
        open(m.conn, m.grants, m.join);
        return;
      case "frame": {
        const session = sessions.get(m.conn);
        const p = session?.participant;
        let work: { kind: string; run: () => Promise<void> } | undefined;
        if (session && p && !p.closed && p.conn === m.conn) {
          try {
            work = p.receive(m.bytes);
          } catch (err) {
            fail(p, m.conn, err);
          }
        }
        if (session && work) frameTask(m.conn, session, m.bytes.length, work);
        else port.post({ t: "done", conn: m.conn, bytes: m.bytes.length });
        return;
      }
      case "gone":
        gone(m.conn);
        return;
      case "stop":
        clearInterval(sweeper);
        for (const room of [...rooms.values()]) room.close(DisconnectReason.SERVER_SHUTDOWN);
        port.post({ t: "stopped" });
        resolveClosed();
        return;
    }
  });
  port.post({ t: "ready" });
  return { closed };
}
