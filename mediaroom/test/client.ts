// A raw signalling client and the tokens and join requests it needs, shared by the tests that
// drive a server over loopback without a browser.
import { gzipSync } from "node:zlib";
import {
  JoinRequest,
  SignalRequest,
  SignalResponse,
  WrappedJoinRequest,
  WrappedJoinRequest_Compression,
} from "@livekit/protocol";
import WebSocket from "ws";
import { signToken } from "../src/token.js";

export const apiKey = "devkey";
export const secret = "0123456789abcdef0123456789abcdef";

export const nowSeconds = () => Math.floor(Date.now() / 1000);

export function claims(
  identity: string,
  room: string,
  video: Record<string, unknown>,
  exp: number,
  metadata = "",
) {
  return {
    iss: apiKey,
    sub: identity,
    name: identity,
    metadata,
    nbf: exp - 120,
    exp,
    video: { room, roomJoin: true, canPublish: true, canSubscribe: true, canPublishData: true, ...video },
  };
}

export function token(
  identity: string,
  room = "conv-1",
  video: Record<string, unknown> = {},
  exp = nowSeconds() + 60,
  metadata = "",
): string {
  return signToken(claims(identity, room, video, exp, metadata), secret);
}

/** The join request a single-connection client puts into its address. */
export function joinRequest(fields: Partial<JoinRequest>): string {
  const wrapped = new WrappedJoinRequest({
    compression: WrappedJoinRequest_Compression.GZIP,
    joinRequest: gzipSync(new JoinRequest(fields).toBinary()),
  });
  return Buffer.from(wrapped.toBinary()).toString("base64url");
}

/** A raw signalling client: the responses it got, in order, and a way to wait for one. */
export class RawClient {
  readonly ws: WebSocket;
  readonly got: SignalResponse[] = [];
  closed: { code: number; reason: string } | undefined;
  private waiters: (() => void)[] = [];
  private readonly listeners: ((r: SignalResponse) => void)[] = [];

  constructor(base: string, query: string, path = "/rtc") {
    this.ws = new WebSocket(`${base.replace("http", "ws")}${path}?${query}`);
    this.ws.on("message", (data: Buffer) => {
      const response = SignalResponse.fromBinary(new Uint8Array(data));
      this.got.push(response);
      for (const l of this.listeners) l(response);
      this.wake();
    });
    this.ws.on("close", (code, reason) => {
      this.closed = { code, reason: reason.toString() };
      this.wake();
    });
    this.ws.on("error", () => undefined);
  }

  /** Hears every response from now on. */
  onResponse(listener: (r: SignalResponse) => void): void {
    this.listeners.push(listener);
  }

  private wake(): void {
    const w = this.waiters;
    this.waiters = [];
    for (const f of w) f();
  }

  async next<C extends NonNullable<SignalResponse["message"]["case"]>>(
    kind: C,
    test: (v: Extract<SignalResponse["message"], { case: C }>["value"]) => boolean = () => true,
    timeoutMs = 5000,
  ): Promise<Extract<SignalResponse["message"], { case: C }>["value"]> {
    const deadline = Date.now() + timeoutMs;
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
