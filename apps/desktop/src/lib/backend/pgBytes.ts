import { base64ToBytes, bytesToHex } from "../crypto/encoding";

// Postgres byte columns over REST: "\x" and two lowercase hex digits per byte.

export function toPgHex(bytes: Uint8Array): string {
  return `\\x${bytesToHex(bytes)}`;
}

/** Strict: the text must be a "\x" hex literal. */
export function fromPgHex(text: string): Uint8Array {
  if (!text.startsWith("\\x")) throw new Error(`not a postgres hex literal: ${text.slice(0, 8)}…`);
  const digits = text.slice(2);
  if (digits.length % 2 !== 0) throw new Error("odd hex length");
  const out = new Uint8Array(digits.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(digits.slice(2 * i, 2 * i + 2), 16);
  return out;
}

/** Lenient, for realtime payloads: a hex literal, else standard base64. */
export function decodeBytea(text: string): Uint8Array {
  return text.startsWith("\\x") ? fromPgHex(text) : base64ToBytes(text);
}
