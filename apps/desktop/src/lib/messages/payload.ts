import {
  attachmentMaxBytes,
  attachmentsPerMessage,
  messageTextMaxChars,
  payloadMaxChars,
  payloadMaxDepth,
  pollAnswerMaxLength,
  pollMaxOptions,
  pollQuestionMaxLength,
} from "./payloadLimits";

// What a message's ciphertext holds: bare text, or JSON with "v":1 for text with attachments,
// self-destructing text, polls and call records. Readers never fail on what a peer sent: anything
// that is not one of the known forms reads as plain text, and no more of a payload is read than a
// sender may put in one (payloadLimits).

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
  /** The payload was larger than any sender writes: nothing of it is read. */
  oversized?: true;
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

/** A text cut to what a sender may write, never between the halves of a surrogate pair. */
function boundedText(text: string): string {
  if (text.length <= messageTextMaxChars) return text;
  let end = messageTextMaxChars;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}

const plain = (text: string): ParsedText => ({ kind: "text", text: boundedText(text), attachments: [] });

const trimmedText = (value: unknown, max: number): string =>
  typeof value === "string" ? value.trim().slice(0, max) : "";

type JsonObject = Record<string, unknown>;
const isObject = (value: unknown): value is JsonObject => typeof value === "object" && value !== null;

/** Whether JSON text nests arrays and objects no deeper than the limit; one pass, no parsing. */
export function jsonDepthWithin(text: string, limit: number): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c)
        i++; // a backslash escapes the next character
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) inString = true;
    else if (c === 0x7b || c === 0x5b) {
      if (++depth > limit) return false;
    } else if (c === 0x7d || c === 0x5d) depth--;
  }
  return true;
}

// A media type as RFC 6838 names them, with a few parameters as recorders write them
// ("audio/webm;codecs=opus", 'video/webm; codecs="vp8, opus"'); anything else is an unknown file.
const mimeTypePattern =
  /^[a-z0-9][a-z0-9!#$&^_.+-]{0,126}\/[a-z0-9][a-z0-9!#$&^_.+-]{0,126}(;\s?[a-z0-9!#$&^_.+-]{1,32}=([a-z0-9!#$&^_.+,-]{1,64}|"[a-z0-9!#$&^_.+, -]{0,64}")){0,4}$/;
const genericMimeType = "application/octet-stream";

const dimension = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isInteger(value) && value > 0 && value <= 65_535 ? value : undefined;

/** A peer's attachment entry with only the known fields, each of its kind; null when unusable. */
function receivedHandle(value: unknown): AttachmentHandle | null {
  if (!isObject(value)) return null;
  const { id, storagePath, mimeType, sizeBytes, keyB64, nonceB64 } = value;
  if (typeof id !== "string" || id.length === 0 || id.length > 64) return null;
  if (typeof storagePath !== "string" || storagePath.length > 200) return null;
  if (typeof keyB64 !== "string" || keyB64.length > 64) return null;
  if (typeof nonceB64 !== "string" || nonceB64.length > 64) return null;
  if (typeof sizeBytes !== "number" || !(sizeBytes >= 0 && sizeBytes <= attachmentMaxBytes)) return null;
  const type = typeof mimeType === "string" ? mimeType.toLowerCase() : "";
  const handle: AttachmentHandle = {
    id,
    storagePath,
    mimeType: mimeTypePattern.test(type) ? type : genericMimeType,
    sizeBytes,
    keyB64,
    nonceB64,
  };
  const width = dimension(value.width);
  const height = dimension(value.height);
  if (width !== undefined) handle.width = width;
  if (height !== undefined) handle.height = height;
  return handle;
}

/** The first four entries a sender may attach, those that are usable. */
function receivedAttachments(value: unknown): AttachmentHandle[] {
  if (!Array.isArray(value)) return [];
  return value
    .slice(0, attachmentsPerMessage)
    .map(receivedHandle)
    .filter((h): h is AttachmentHandle => h !== null);
}

/**
 * Poll options as received, at most as many as a poll has; null when one of them is a null, which
 * makes the whole text plain. Options repeating an earlier id are dropped.
 */
function pollOptions(value: unknown): PollOption[] | null {
  if (!Array.isArray(value)) return [];
  const options: PollOption[] = [];
  const ids = new Set<string>();
  for (let position = 0; position < value.length && options.length < pollMaxOptions; position++) {
    const element: unknown = value[position];
    if (element === null) return null;
    if (!isObject(element)) continue;
    const text = trimmedText(element.text, pollAnswerMaxLength);
    if (text === "") continue;
    // Fallbacks count positions as received, before any option is dropped.
    const ordinal = String(position + 1);
    const id = trimmedText(element.id, 64) || `option-${ordinal}`;
    if (ids.has(id)) continue;
    ids.add(id);
    options.push({ id, emoji: trimmedText(element.emoji, 32) || ordinal, text });
  }
  return options;
}

function parseJsonPayload(text: string): ParsedPayload {
  if (!jsonDepthWithin(text, payloadMaxDepth)) return plain(text);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return plain(text);
  }
  if (!isObject(value) || value.v !== 1) return plain(text);
  if (value.type === "call_event") {
    const duration = value.durationSec;
    const event: ParsedCallEvent = {
      kind: "call_event",
      status: value.status,
      mediaKind: value.mediaKind,
      durationSec: typeof duration === "number" && Number.isFinite(duration) ? duration : 0,
    };
    if (typeof value.callerId === "string") event.callerId = value.callerId;
    return event;
  }
  if (value.type === "poll") {
    const options = pollOptions(value.options);
    if (options === null) return plain(text);
    const poll: ParsedPoll = {
      kind: "poll",
      question: trimmedText(value.question, pollQuestionMaxLength),
      options,
    };
    if (value.multiple === true) poll.multiple = true;
    return poll;
  }
  const parsed: ParsedText = {
    kind: "text",
    text: typeof value.text === "string" ? boundedText(value.text) : "",
    attachments: receivedAttachments(value.attachments),
  };
  if (typeof value.expireMs === "number" && value.expireMs > 0) {
    // The sender's bounds of "/tempmsg".
    const ms = Math.min(tempMessageMaxSeconds * 1000, Math.max(tempMessageMinSeconds * 1000, value.expireMs));
    parsed.expireMs = ms;
  }
  if (typeof value.writtenAt === "string" && !Number.isNaN(Date.parse(value.writtenAt)))
    parsed.writtenAt = value.writtenAt;
  return parsed;
}

// Parsed JSON payloads by their text: every view of a message reads the one result, and a list
// that renders again parses nothing again.
const parsedCacheSize = 2_000;
const parsedCache = new Map<string, ParsedPayload>();

/** Reads a decrypted payload; never throws. Results are shared: callers must not change them. */
export function parseMessagePayload(text: string): ParsedPayload {
  if (text.length > payloadMaxChars) return { kind: "text", text: "", attachments: [], oversized: true };
  if (!text.startsWith("{")) return plain(text);
  const known = parsedCache.get(text);
  if (known) return known;
  const result = parseJsonPayload(text);
  if (parsedCache.size >= parsedCacheSize) parsedCache.delete(parsedCache.keys().next().value as string);
  parsedCache.set(text, result);
  return result;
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
