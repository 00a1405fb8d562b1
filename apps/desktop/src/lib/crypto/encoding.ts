// Text and byte encodings of the page: UTF-8, standard base64 (native commands, payloads, the
// local-storage store) and base64url without padding (the vault and backups).

const encoder = new TextEncoder();
// Invalid sequences become U+FFFD; decoding never throws.
const decoder = new TextDecoder("utf-8", { fatal: false });

export function utf8Encode(text: string): Uint8Array {
  return encoder.encode(text);
}

export function utf8Decode(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// A plain run of characters and the length checked apart: a repeated group of four recursed per
// group and overflowed the stack on files of a few megabytes.
const base64Form = /^[A-Za-z0-9+/]*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** Standard base64 with padding; throws on text that is not base64. */
export function base64ToBytes(text: string): Uint8Array {
  if (text.length % 4 !== 0 || !base64Form.test(text)) throw new Error("not base64");
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export function bytesToBase64Url(bytes: Uint8Array): string {
  return bytesToBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

const base64UrlForm = /^[A-Za-z0-9_-]*$/;

/** base64url with or without padding; throws on anything else. */
export function base64UrlToBytes(text: string): Uint8Array {
  const bare = text.replace(/=+$/, "");
  if (!base64UrlForm.test(bare) || bare.length % 4 === 1) throw new Error("not base64url");
  const standard = bare.replace(/-/g, "+").replace(/_/g, "/");
  return base64ToBytes(standard + "=".repeat((4 - (standard.length % 4)) % 4));
}

export function bytesToHex(bytes: Uint8Array): string {
  let out = "";
  for (const b of bytes) out += b.toString(16).padStart(2, "0");
  return out;
}
