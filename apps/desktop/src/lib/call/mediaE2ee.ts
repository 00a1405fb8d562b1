import { ExternalE2EEKeyProvider } from "livekit-client";
import { isDesktopShell } from "../shell";

// Media encryption of calls. The frame key comes from the conversation's active key, which only
// its members hold (the servers know the conversation id, so a key made from the id alone would
// protect nothing). Every member derives the same text, so nothing is exchanged for the call.

/** Fixed, the same in every client that is to share calls with another. */
export const mediaKeyLabel = "quorvin-call-media-key";

export interface ConversationKeyLike {
  keyVersion: number;
  key: Uint8Array;
}

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

/** SHA-256 over the label, the conversation and its key version, and the key: 64 lowercase hex. */
export async function mediaKeyText(conversationId: string, convKey: ConversationKeyLike): Promise<string> {
  const prefix = new TextEncoder().encode(`${mediaKeyLabel}:${conversationId}:${convKey.keyVersion}:`);
  const input = new Uint8Array(prefix.length + convKey.key.length);
  input.set(prefix);
  input.set(convKey.key, prefix.length);
  try {
    return hex(new Uint8Array(await crypto.subtle.digest("SHA-256", input)));
  } finally {
    input.fill(0);
  }
}

/** Insertable streams in either form the library can use. */
export function isMediaE2eeSupported(): boolean {
  if (typeof window === "undefined") return false;
  if ("RTCRtpScriptTransform" in window) return true;
  const sender = (window as { RTCRtpSender?: { prototype: object } }).RTCRtpSender;
  return sender !== undefined && "createEncodedStreams" in sender.prototype;
}

/**
 * A frame-encryption worker for one room: the media library ends a room's worker with the room,
 * so a worker kept for the next room would encrypt and decrypt nothing there. In the desktop
 * program its code runs in the page (see inPageE2eeWorker.ts): that engine cannot hand encoded
 * streams to a worker. Both run the same classic script of the build (vite.config.ts).
 */
export function newE2eeWorker(): Promise<Worker> {
  return isDesktopShell()
    ? import("./inPageE2eeWorker").then((m) => m.inPageE2eeWorker())
    : Promise.resolve(new Worker(`${import.meta.env.BASE_URL}livekit/e2ee-worker.js`));
}

export async function createMediaE2ee(
  conversationId: string,
  convKey: ConversationKeyLike,
): Promise<{ keyProvider: ExternalE2EEKeyProvider; worker: Worker }> {
  const keyProvider = new ExternalE2EEKeyProvider();
  await keyProvider.setKey(await mediaKeyText(conversationId, convKey));
  return { keyProvider, worker: await newE2eeWorker() };
}
