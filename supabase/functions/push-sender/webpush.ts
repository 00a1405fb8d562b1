// Web push messages: the payload encrypted for one subscription as RFC 8291 describes
// ("aes128gcm", one record), and the application server's VAPID identification (RFC 8292) as
// an ES256 token over the push service's origin. Web Crypto only.

import { base64url } from "../_shared/jwt.ts";

const encoder = new TextEncoder();

/** Bytes owned by an ordinary buffer, as Web Crypto takes them. */
export type Bytes = Uint8Array<ArrayBuffer>;

export function fromBase64url(text: string): Bytes {
  const b64 = text.replace(/=+$/, "").replace(/-/g, "+").replace(/_/g, "/");
  if (!/^[A-Za-z0-9+/]*$/.test(b64) || b64.length % 4 === 1) throw new Error("not base64url");
  return Uint8Array.from(atob(b64.padEnd(Math.ceil(b64.length / 4) * 4, "=")), (c) => c.charCodeAt(0));
}

function concat(...parts: Bytes[]): Bytes {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

async function hmac(key: Bytes, data: Bytes): Promise<Bytes> {
  const k = await crypto.subtle.importKey("raw", key, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  return new Uint8Array(await crypto.subtle.sign("HMAC", k, data));
}

// HKDF (RFC 5869) with SHA-256 for outputs of at most one block, as the scheme needs.
async function hkdf(
  salt: Bytes,
  ikm: Bytes,
  info: Bytes,
  length: number,
): Promise<Bytes> {
  const prk = await hmac(salt, ikm);
  return (await hmac(prk, concat(info, new Uint8Array([1])))).slice(0, length);
}

/** An uncompressed P-256 point: 65 bytes starting with 4. */
export function isP256Point(bytes: Bytes): boolean {
  return bytes.length === 65 && bytes[0] === 4;
}

export const recordSize = 4096;

export interface EncryptOptions {
  salt?: Bytes; // 16 random bytes unless given (tests)
  serverKeys?: CryptoKeyPair; // a fresh ECDH key pair unless given (tests)
}

/**
 * The push message body for a subscription's public key (p256dh) and authentication secret:
 * salt, record size, the server's ephemeral public key, then the one encrypted record.
 */
export async function encryptPayload(
  plaintext: Bytes,
  uaPublic: Bytes,
  authSecret: Bytes,
  options: EncryptOptions = {},
): Promise<Bytes> {
  if (!isP256Point(uaPublic)) throw new Error("p256dh is not an uncompressed P-256 key");
  if (authSecret.length < 16) throw new Error("auth secret too short");
  if (plaintext.length + 17 > recordSize) throw new Error("payload too large for one record");
  const salt = options.salt ?? crypto.getRandomValues(new Uint8Array(16));
  const server = options.serverKeys ??
    await crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
  const serverPublic = new Uint8Array(await crypto.subtle.exportKey("raw", server.publicKey));
  const ua = await crypto.subtle.importKey("raw", uaPublic, { name: "ECDH", namedCurve: "P-256" }, false, []);
  const shared = new Uint8Array(
    await crypto.subtle.deriveBits({ name: "ECDH", public: ua }, server.privateKey, 256),
  );

  const keyInfo = concat(encoder.encode("WebPush: info\0"), uaPublic, serverPublic);
  const ikm = await hkdf(authSecret, shared, keyInfo, 32);
  const cek = await hkdf(salt, ikm, encoder.encode("Content-Encoding: aes128gcm\0"), 16);
  const nonce = await hkdf(salt, ikm, encoder.encode("Content-Encoding: nonce\0"), 12);

  const key = await crypto.subtle.importKey("raw", cek, "AES-GCM", false, ["encrypt"]);
  // The last (and only) record ends with the delimiter 2 and no padding.
  const record = new Uint8Array(
    await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce }, key, concat(plaintext, new Uint8Array([2]))),
  );
  const header = new Uint8Array(21);
  header.set(salt, 0);
  new DataView(header.buffer).setUint32(16, recordSize);
  header[20] = serverPublic.length;
  return concat(header, serverPublic, record);
}

export interface VapidKeys {
  publicKey: Bytes; // 65 bytes, as the page subscribes with it
  signingKey: CryptoKey;
  subject: string; // "mailto:…" or "https://…"
}

/** The key pair from its base64url forms; refuses a private key that does not match the public one. */
export async function importVapidKeys(
  publicText: string,
  privateText: string,
  subject: string,
): Promise<VapidKeys> {
  const publicKey = fromBase64url(publicText);
  const d = fromBase64url(privateText);
  if (!isP256Point(publicKey)) throw new Error("the VAPID public key is not an uncompressed P-256 key");
  if (d.length !== 32) throw new Error("the VAPID private key is not 32 bytes");
  if (!/^(mailto:|https:\/\/)\S+$/.test(subject)) {
    throw new Error("the VAPID subject is not a mailto: or https: address");
  }
  const jwk = {
    kty: "EC",
    crv: "P-256",
    x: base64url(publicKey.slice(1, 33)),
    y: base64url(publicKey.slice(33, 65)),
    d: base64url(d),
  };
  const signingKey = await crypto.subtle.importKey(
    "jwk",
    jwk,
    { name: "ECDSA", namedCurve: "P-256" },
    false,
    [
      "sign",
    ],
  );
  const verifyKey = await crypto.subtle.importKey(
    "raw",
    publicKey,
    { name: "ECDSA", namedCurve: "P-256" },
    false,
    [
      "verify",
    ],
  );
  const probe = encoder.encode("vapid key check");
  const signature = await crypto.subtle.sign({ name: "ECDSA", hash: "SHA-256" }, signingKey, probe);
  if (!await crypto.subtle.verify({ name: "ECDSA", hash: "SHA-256" }, verifyKey, signature, probe)) {
    throw new Error("the VAPID private key does not belong to the public key");
  }
  return { publicKey, signingKey, subject };
}

export const vapidTokenSeconds = 12 * 3600;

/** The Authorization header for one push service: a token for its origin, valid 12 hours. */
export async function vapidAuthorization(endpoint: URL, keys: VapidKeys, nowMs: number): Promise<string> {
  const part = (value: unknown) => base64url(encoder.encode(JSON.stringify(value)));
  const input = `${part({ typ: "JWT", alg: "ES256" })}.${
    part({ aud: endpoint.origin, exp: Math.floor(nowMs / 1000) + vapidTokenSeconds, sub: keys.subject })
  }`;
  const signature = new Uint8Array(
    await crypto.subtle.sign({ name: "ECDSA", hash: "SHA-256" }, keys.signingKey, encoder.encode(input)),
  );
  return `vapid t=${input}.${base64url(signature)}, k=${base64url(keys.publicKey)}`;
}
