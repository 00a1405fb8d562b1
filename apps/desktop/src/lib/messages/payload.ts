// What a message's ciphertext holds: bare text, or JSON with "v":1 for text with attachments,
// self-destructing text, polls and call records. Readers never fail on what a peer sent: anything
// that is not one of the known forms reads as plain text.

/** One encrypted file of a message; its key travels only inside the encrypted payload. */
export interface AttachmentHandle {
  id: string;
  storagePath: string;
  mimeType: string;
  sizeBytes: number;
  width?: number;
  height?: number;
  keyB64: string;
  nonceB64: string;
}

export interface PollOption {
  id: string;
  emoji: string;
  text: string;
}

export interface TextPayload {
  v: 1;
  /** Absent in the attachments form, "text" in the self-destructing form. */
  type?: "text";
  text: string;
  attachments: AttachmentHandle[];
  expireMs?: number;
  /** When the sender wrote it, for a text that waited to go out (ISO time). */
  writtenAt?: string;
}

export interface PollPayload {
  v: 1;
  type: "poll";
  question: string;
  options: PollOption[];
  /** Each voter may pick several options; absent means one vote per voter. */
  multiple?: boolean;
}

export type CallStatus = "missed" | "declined" | "ended";
export type CallMediaKind = "audio" | "video";

export interface CallEventPayload {
  v: 1;
  type: "call_event";
  status: CallStatus;
  mediaKind: CallMediaKind;
  durationSec: number;
  /** Who started the call; absent in older records and for a call joined while it ran. */
  callerId?: string;
}

export type MessagePayload = TextPayload | PollPayload | CallEventPayload;

export interface ParsedText {
  kind: "text";
  text: string;
  attachments: AttachmentHandle[];
  /** Only when present and positive. */
  expireMs?: number;
  /** Only when present and a readable time. */
  writtenAt?: string;
}

export interface ParsedPoll {
  kind: "poll";
  question: string;
  options: PollOption[];
  /** Only when the sender allowed several answers. */
  multiple?: true;
}

export interface ParsedCallEvent {
  kind: "call_event";
  // Taken as the sender wrote them; views compare them with the known words.
  status: unknown;
  mediaKind: unknown;
  durationSec: number;
  /** Only when present as text. */
  callerId?: string;
}

export type ParsedPayload = ParsedText | ParsedPoll | ParsedCallEvent;

const plain = (text: string): ParsedText => ({ kind: "text", text, attachments: [] });

const trimmedText = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

type JsonObject = Record<string, unknown>;
const isObject = (value: unknown): value is JsonObject => typeof value === "object" && value !== null;

/** Poll options as received; null when the list holds a null, which makes the whole text plain. */
function pollOptions(value: unknown): PollOption[] | null {
  if (!Array.isArray(value)) return [];
  const options: PollOption[] = [];
  for (let position = 0; position < value.length; position++) {
    const element: unknown = value[position];
    if (element === null) return null;
    if (!isObject(element)) continue;
    const text = trimmedText(element.text);
    if (text === "") continue;
    // Fallbacks count positions as received, before any option is dropped.
    const ordinal = String(position + 1);
    const id = trimmedText(element.id);
    const emoji = trimmedText(element.emoji);
    options.push({ id: id || `option-${ordinal}`, emoji: emoji || ordinal, text });
  }
  return options;
}

/** Reads a decrypted payload; never throws. */
export function parseMessagePayload(text: string): ParsedPayload {
  if (text === "") return plain("");
  if (!text.startsWith("{")) return plain(text);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return plain(text);
  }
  if (!isObject(value) || value.v !== 1) return plain(text);
  if (value.type === "call_event") {
    const event: ParsedCallEvent = {
      kind: "call_event",
      status: value.status,
      mediaKind: value.mediaKind,
      durationSec: typeof value.durationSec === "number" ? value.durationSec : 0,
    };
    if (typeof value.callerId === "string") event.callerId = value.callerId;
    return event;
  }
  if (value.type === "poll") {
    const options = pollOptions(value.options);
    if (options === null) return plain(text);
    const poll: ParsedPoll = { kind: "poll", question: trimmedText(value.question), options };
    if (value.multiple === true) poll.multiple = true;
    return poll;
  }
  const parsed: ParsedText = {
    kind: "text",
    text: typeof value.text === "string" ? value.text : "",
    attachments: Array.isArray(value.attachments) ? (value.attachments as AttachmentHandle[]) : [],
  };
  if (typeof value.expireMs === "number" && value.expireMs > 0) parsed.expireMs = value.expireMs;
  if (typeof value.writtenAt === "string" && !Number.isNaN(Date.parse(value.writtenAt)))
    parsed.writtenAt = value.writtenAt;
  return parsed;
}

/**
 * The payload as sent. A text without attachments is its bare text unless it self-destructs
 * (its expiry must survive). Keys are written in the order peers expect.
 */
export function serializeMessagePayload(payload: MessagePayload): string {
  switch (payload.type) {
    case "poll":
      return JSON.stringify({
        v: 1,
        type: "poll",
        question: payload.question,
        options: payload.options.map((o) => ({ id: o.id, emoji: o.emoji, text: o.text })),
        // Left out of single-choice polls, which stay byte for byte what older peers send.
        ...(payload.multiple ? { multiple: true } : {}),
      });
    case "call_event":
      return JSON.stringify({
        v: 1,
        type: "call_event",
        status: payload.status,
        mediaKind: payload.mediaKind,
        durationSec: payload.durationSec,
        ...(payload.callerId !== undefined ? { callerId: payload.callerId } : {}),
      });
    default: {
      const ephemeral = payload.expireMs !== undefined && payload.expireMs > 0;
      const written = payload.writtenAt !== undefined;
      if (payload.attachments.length === 0 && !ephemeral && !written) return payload.text;
      return JSON.stringify({
        v: 1,
        ...(payload.type === undefined ? {} : { type: payload.type }),
        text: payload.text,
        attachments: payload.attachments,
        ...(ephemeral ? { expireMs: payload.expireMs } : {}),
        ...(written ? { writtenAt: payload.writtenAt } : {}),
      });
    }
  }
}

/**
 * A text's plaintext carrying the time it was written, for a text that goes out later than that.
 * Polls and call records go as they are.
 */
export function withWrittenAt(plaintext: string, writtenAt: string): string {
  const parsed = parseMessagePayload(plaintext);
  if (parsed.kind !== "text") return plaintext;
  return serializeMessagePayload({
    v: 1,
    type: "text",
    text: parsed.text,
    attachments: parsed.attachments,
    ...(parsed.expireMs !== undefined ? { expireMs: parsed.expireMs } : {}),
    writtenAt,
  });
}

/** The plaintext of a self-destructing text. */
export function ephemeralPayloadText(text: string, expireMs: number): string {
  return serializeMessagePayload({ v: 1, type: "text", text, attachments: [], expireMs });
}

export const tempMessageMinSeconds = 5;
export const tempMessageMaxSeconds = 3600;

const tempMessagePattern = /^\/tempmsg\s+(\d+)\s+([\s\S]+)$/i;

export interface TempMessageCommand {
  /** Clamped to 5..3600. */
  seconds: number;
  text: string;
}

/** The "/tempmsg N text" command in already trimmed composer input, else null. */
export function parseTempMessageCommand(trimmed: string): TempMessageCommand | null {
  const match = tempMessagePattern.exec(trimmed);
  if (!match) return null;
  const requested = Number(match[1]);
  const seconds = Math.min(tempMessageMaxSeconds, Math.max(tempMessageMinSeconds, requested));
  return { seconds, text: (match[2] ?? "").trim() };
}
