import { RealtimeClient, type RealtimeChannel, type WebSocketLikeConstructor } from "@supabase/supabase-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { openNamedChannel, type NamedChannel } from "./namedChannels";

// The real realtime client over a socket stand-in that answers like the backend's realtime
// service: joins are granted with ids for their change filters, leaves are answered when the test
// lets them through, and a change goes to every channel whose filter asked for it.

interface Frame {
  topic: string;
  event: string;
  payload: Record<string, unknown>;
  ref: string | null;
  join_ref?: string | null;
}
interface ChangeFilter {
  event: string;
  schema: string;
  table: string;
  id?: number;
}

class RealtimeStandIn {
  frames: Frame[] = [];
  joined = new Map<string, { joinRef: string | null; filters: ChangeFilter[]; socket: StandInSocket }>();
  heldLeaves: { frame: Frame; socket: StandInSocket }[] = [];
  holdLeaves = false;
  private nextFilterId = 1;

  receive(frame: Frame, socket: StandInSocket) {
    this.frames.push(frame);
    if (frame.event === "phx_join") {
      const config = frame.payload.config as { postgres_changes?: ChangeFilter[] } | undefined;
      const filters = (config?.postgres_changes ?? []).map((f) => ({ ...f, id: this.nextFilterId++ }));
      this.joined.set(frame.topic, { joinRef: frame.join_ref ?? null, filters, socket });
      this.reply(socket, frame, "ok", { postgres_changes: filters });
    } else if (frame.event === "phx_leave") {
      if (this.holdLeaves) this.heldLeaves.push({ frame, socket });
      else this.answerLeave(frame, socket);
    } else {
      this.reply(socket, frame, "ok", {});
    }
  }

  releaseLeaves() {
    this.holdLeaves = false;
    for (const { frame, socket } of this.heldLeaves.splice(0)) this.answerLeave(frame, socket);
  }

  /** An insert into `table`, delivered to every joined channel that listens for it. */
  insert(table: string, record: Record<string, unknown>) {
    for (const [topic, { joinRef, filters, socket }] of this.joined) {
      const ids = filters
        .filter((f) => f.table === table && (f.event === "*" || f.event === "INSERT"))
        .map((f) => f.id);
      if (ids.length === 0) continue;
      this.push(socket, {
        topic,
        event: "postgres_changes",
        ref: null,
        join_ref: joinRef,
        payload: {
          ids,
          data: {
            type: "INSERT",
            schema: "public",
            table,
            commit_timestamp: new Date().toISOString(),
            columns: Object.keys(record).map((name) => ({ name, type: "text" })),
            record,
            errors: null,
          },
        },
      });
    }
  }

  joins(topic: string) {
    return this.frames.filter((f) => f.topic === topic && f.event === "phx_join").length;
  }

  private answerLeave(frame: Frame, socket: StandInSocket) {
    this.joined.delete(frame.topic);
    this.reply(socket, frame, "ok", {});
  }

  private reply(socket: StandInSocket, to: Frame, status: string, response: Record<string, unknown>) {
    const { topic, ref, join_ref } = to;
    this.push(socket, { topic, event: "phx_reply", ref, join_ref, payload: { status, response } });
  }

  // Asynchronous like a network, and never into a socket the client closed.
  private push(socket: StandInSocket, frame: Frame) {
    setTimeout(() => {
      if (socket.readyState === StandInSocket.OPEN) socket.onmessage?.({ data: JSON.stringify(frame) });
    }, 0);
  }
}

let server = new RealtimeStandIn();

class StandInSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  readyState = StandInSocket.CONNECTING;
  binaryType = "arraybuffer";
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: string }) => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;

  constructor(_url: string | URL) {
    setTimeout(() => {
      this.readyState = StandInSocket.OPEN;
      this.onopen?.({});
    }, 0);
  }

  send(data: string) {
    server.receive(JSON.parse(data) as Frame, this);
  }

  close(code = 1000, reason = "") {
    this.readyState = StandInSocket.CLOSED;
    this.onclose?.({ code, reason });
  }
}

const clients: RealtimeClient[] = [];
function realtimeClient() {
  const client = new RealtimeClient("ws://127.0.0.1:9/realtime/v1", {
    // The client needs only what the stand-in has of a socket.
    transport: StandInSocket as unknown as WebSocketLikeConstructor,
    vsn: "1.0.0",
    params: { apikey: "anon" },
    timeout: 2000,
    heartbeatIntervalMs: 60_000,
  });
  clients.push(client);
  return client;
}

async function until(what: string, condition: () => boolean, ms = 3000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}
const settle = () => new Promise((r) => setTimeout(r, 30));

const name = "conv-ctx:u1";
const topic = `realtime:${name}`;

function listenForMessages(received: unknown[], statuses: string[]) {
  return (channel: RealtimeChannel) =>
    channel
      .on("postgres_changes", { event: "INSERT", schema: "public", table: "messages" }, (change) =>
        received.push(change.new),
      )
      .subscribe((status) => statuses.push(status));
}

afterEach(async () => {
  for (const client of clients.splice(0)) await client.disconnect();
  server = new RealtimeStandIn();
  vi.restoreAllMocks();
});

describe("channels of one name", () => {
  it("a close and an immediate reopen give a working subscription on a fresh channel", async () => {
    const client = realtimeClient();
    const first: unknown[] = [];
    const old = openNamedChannel(client, name, listenForMessages(first, []));
    await until("the first join", () => old.current?.state === "joined");
    const oldChannel = old.current;

    // The backend answers the leave late; the reopen must neither throw nor share the old channel.
    server.holdLeaves = true;
    const second: unknown[] = [];
    const statuses: string[] = [];
    let reopened: NamedChannel | null = null;
    expect(() => {
      old.close();
      reopened = openNamedChannel(client, name, listenForMessages(second, statuses));
    }).not.toThrow();
    server.releaseLeaves();

    await until("the reopened subscription", () => statuses.includes("SUBSCRIBED"));
    expect(reopened!.current).not.toBe(oldChannel);
    expect(client.getChannels()).toEqual([reopened!.current]);
    expect(server.joins(topic)).toBe(2);

    server.insert("messages", { id: "m1" });
    await until("the change", () => second.length > 0);
    expect(second).toEqual([{ id: "m1" }]);
    expect(first).toEqual([]);
  });

  it.each([
    ["with nothing before it", false],
    ["while it waits for an earlier channel to leave", true],
  ])("an open closed at once %s leaves no channel", async (_case, behindLeaving) => {
    const client = realtimeClient();
    if (behindLeaving) {
      const earlier = openNamedChannel(client, name, (ch) => ch.subscribe());
      await until("the earlier join", () => earlier.current?.state === "joined");
      server.holdLeaves = true;
      earlier.close();
    }
    const joinsBefore = server.joins(topic);
    const join = vi.fn((ch: RealtimeChannel) => ch.subscribe());
    const handle = openNamedChannel(client, name, join);
    handle.close();
    server.releaseLeaves();

    await expect(handle.opened).resolves.toEqual(behindLeaving ? null : expect.anything());
    await until("every channel gone", () => client.getChannels().length === 0);
    await settle();
    expect(client.getChannels()).toEqual([]);
    expect(handle.current).toBeNull();
    expect(join).toHaveBeenCalledTimes(behindLeaving ? 0 : 1);
    expect(server.joins(topic) - joinsBefore).toBe(behindLeaving ? 0 : 1);
    expect([...server.joined.keys()]).toEqual([]);
  });

  it("a join that throws is logged and removed, and the next open of the name works", async () => {
    const client = realtimeClient();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const broken = openNamedChannel(client, name, () => {
      throw new Error("bad listener");
    });
    await expect(broken.opened).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining(name), expect.any(Error));

    const received: unknown[] = [];
    const statuses: string[] = [];
    const next = openNamedChannel(client, name, listenForMessages(received, statuses));
    await until("the next subscription", () => statuses.includes("SUBSCRIBED"));
    expect(client.getChannels()).toEqual([next.current]);
    server.insert("messages", { id: "m2" });
    await until("the change", () => received.length > 0);
    expect(received).toEqual([{ id: "m2" }]);
  });

  it("a used channel of the name still in the client's list is removed, not given listeners", async () => {
    const client = realtimeClient();
    const left = client.channel(name).subscribe();
    await until("the left-behind join", () => left.state === "joined");
    // The fault: the client hands this one back for the name, and it refuses change listeners.
    expect(client.channel(name)).toBe(left);
    expect(() =>
      left.on("postgres_changes", { event: "*", schema: "public", table: "messages" }, () => {}),
    ).toThrow(/after/);

    const received: unknown[] = [];
    const statuses: string[] = [];
    const next = openNamedChannel(client, name, listenForMessages(received, statuses));
    await until("the next subscription", () => statuses.includes("SUBSCRIBED"));
    expect(next.current).not.toBe(left);
    expect(client.getChannels()).toEqual([next.current]);
    server.insert("messages", { id: "m3" });
    await until("the change", () => received.length > 0);
    expect(received).toEqual([{ id: "m3" }]);
  });

  it("keeps the names of different clients apart", async () => {
    const [a, b] = [realtimeClient(), realtimeClient()];
    server.holdLeaves = true;
    const onA = openNamedChannel(a, name, (ch) => ch.subscribe());
    onA.close();
    const onB = openNamedChannel(b, name, (ch) => ch.subscribe());
    expect(onB.current).not.toBeNull();
    server.releaseLeaves();
  });
});
