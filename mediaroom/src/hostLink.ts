// What the main thread and a room host say to each other. The main thread owns the sockets and
// the admission; a host owns rooms, participants and their media, and never blocks the main
// thread's answers however heavy its work gets.
import { MessageChannel, type MessagePort, Worker } from "node:worker_threads";
import { DisconnectReason, LeaveRequest, LeaveRequest_Action, SignalResponse } from "@livekit/protocol";
import type { Settings } from "./settings.js";
import type { Grants } from "./token.js";

/** How a connection asked to join: the path, a resume of an earlier session, the first offer. */
export interface JoinParams {
  /** "v0": a connection to publish on and one to receive on; "v1": one, and the client offers. */
  path: "v0" | "v1";
  resume: boolean;
  /** The participant a resume continues. */
  sid: string;
  autoSubscribe: boolean;
  /** The token's expiry passed; it may only continue a session that is still in its room. */
  tokenExpired: boolean;
  /** The offer a single-connection client sends with its join. */
  offer: { sdp: string; id: number } | undefined;
}

/**
 * The answer to a resume that finds no session to continue: join afresh, or stop when the token
 * has expired (a fresh join would be refused anyway). Either thread sends it, whichever finds out.
 */
export function resumeRefused(expired: boolean): Uint8Array {
  const leave = new LeaveRequest({
    canReconnect: !expired,
    reason: DisconnectReason.STATE_MISMATCH,
    action: expired ? LeaveRequest_Action.DISCONNECT : LeaveRequest_Action.RECONNECT,
  });
  return new SignalResponse({ message: { case: "leave", value: leave } }).toBinary();
}

export type ToHost =
  | { t: "batch"; messages: ToHost[] }
  | { t: "open"; conn: number; grants: Grants; join: JoinParams }
  | { t: "frame"; conn: number; bytes: Uint8Array }
  /** The socket is gone: closed by the client, or cut because it stopped reading or went silent. */
  | { t: "gone"; conn: number; why: "closed" | "stalled" | "silent" }
  | { t: "stop" };

export type FromHost =
  | { t: "batch"; messages: FromHost[] }
  | { t: "send"; conn: number; bytes: Uint8Array }
  | { t: "close"; conn: number; code: number; reason: string }
  /** A frame was handled; the main thread counts what is still on the way. */
  | { t: "done"; conn: number; bytes: number }
  /** The session a join started has left its room for good. */
  | { t: "left"; room: string; identity: string; conn: number }
  | { t: "ready" }
  | { t: "stopped" };

/** The main thread's end of one host. Main thread only. */
export interface HostLink {
  /** Resolves once the host has loaded and takes rooms. */
  readonly ready: Promise<void>;
  post(message: ToHost): void;
  onMessage(listener: (message: FromHost) => void): void;
  /** Ends the host; resolves once it has closed its rooms. */
  stop(): Promise<void>;
}

/** A host's end: the main thread's messages in, its own out. Host thread only. */
export interface HostPort {
  post(message: FromHost): void;
  onMessage(listener: (message: ToHost) => void): void;
}

/**
 * Posts in batches: what one turn of the event loop posts goes as one message, in order. A flood
 * of small frames would otherwise be a flood of messages, which the receiving thread works through
 * in one go before it answers anything else.
 */
function batcher<M>(post: (m: M | { t: "batch"; messages: M[] }) => void): (m: M) => void {
  let queue: M[] = [];
  return (m) => {
    queue.push(m);
    if (queue.length > 1) return;
    setImmediate(() => {
      const messages = queue;
      queue = [];
      post(messages.length === 1 ? (messages[0] as M) : { t: "batch", messages });
    });
  };
}

/** Calls `listener` for each message, taking batches apart. */
function unbatch<M extends { t: string }>(
  listener: (m: M) => void,
): (m: M | { t: "batch"; messages: M[] }) => void {
  return (m) => {
    if (m.t === "batch") for (const one of (m as { messages: M[] }).messages) listener(one);
    else listener(m as M);
  };
}

export function portOf(port: MessagePort): HostPort {
  const post = batcher<FromHost>((m) => {
    port.postMessage(m);
  });
  return {
    post,
    onMessage: (listener) => {
      port.on("message", unbatch(listener));
    },
  };
}

function linkOver(port: MessagePort, end: () => Promise<void>): HostLink {
  let readyNow: () => void = () => undefined;
  const ready = new Promise<void>((resolve) => {
    readyNow = resolve;
  });
  const stopped = new Promise<void>((resolve) => {
    port.on(
      "message",
      unbatch((m: FromHost) => {
        if (m.t === "ready") readyNow();
        if (m.t === "stopped") resolve();
      }),
    );
  });
  const post = batcher<ToHost>((m) => {
    port.postMessage(m);
  });
  return {
    ready,
    post,
    onMessage: (listener) => {
      port.on("message", unbatch(listener));
    },
    stop: async () => {
      post({ t: "stop" });
      await Promise.race([stopped, new Promise((r) => setTimeout(r, 3000).unref())]);
      await end();
    },
  };
}

/** A host on a thread of its own, running the compiled host entry next to this file. */
export function workerHost(settings: Settings): HostLink {
  const { port1, port2 } = new MessageChannel();
  const worker = new Worker(new URL("./hostMain.js", import.meta.url), {
    workerData: { settings, port: port2 },
    transferList: [port2],
  });
  worker.on("error", (err) => {
    process.stderr.write(`mediaroom: room host failed: ${err.stack ?? err.message}\n`);
  });
  return linkOver(port1, async () => {
    port1.close();
    await worker.terminate();
  });
}

/**
 * A host on the calling thread, for tests and tools that load the sources directly: the same
 * messages over a channel, without the isolation.
 */
export async function inlineHost(settings: Settings): Promise<HostLink> {
  const { port1, port2 } = new MessageChannel();
  const { startHost } = await import("./host.js");
  const host = startHost(settings, portOf(port2));
  return linkOver(port1, async () => {
    await host.closed;
    port1.close();
    port2.close();
  });
}
