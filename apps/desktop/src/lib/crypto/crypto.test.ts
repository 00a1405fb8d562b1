import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { installTestCrypto } from "../../test/sodium";
import { decryptBox, decryptSecretbox, encryptBox, encryptSecretbox, generateDeviceKeyPair } from "./backend";
import { base64ToBytes, base64UrlToBytes, bytesToBase64, bytesToBase64Url, utf8Decode } from "./encoding";
import { pwhashWith } from "./pwhashPage";
import type { Sodium } from "./sodium";

const native = vi.hoisted(() => ({ allowed: true }));
vi.mock("../backend/config", () => ({
  get useNativeCrypto() {
    return native.allowed;
  },
}));

import { nativeCryptoOps } from "./nativeCryptoOps";

let sodium: Sodium;
beforeAll(async () => {
  sodium = await installTestCrypto();
});

describe("byte encodings", () => {
  it.each([
    [[], "", ""],
    [[0xfb, 0xff], "+/8=", "-_8"],
    [[0, 1, 2, 3], "AAECAw==", "AAECAw"],
  ])("%j is %s in base64 and %s in base64url", (bytes, b64, b64url) => {
    const data = Uint8Array.from(bytes);
    expect(bytesToBase64(data)).toBe(b64);
    expect(bytesToBase64Url(data)).toBe(b64url);
    expect([...base64ToBytes(b64)]).toEqual(bytes);
    expect([...base64UrlToBytes(b64url)]).toEqual(bytes);
  });

  it("decodes a file of ten megabytes", () => {
    const data = new Uint8Array(10 << 20).map((_, i) => i * 7);
    const back = base64ToBytes(bytesToBase64(data));
    expect(back.length === data.length && back.every((v, i) => v === data[i])).toBe(true);
    // Ten megabytes through both directions takes seconds on a loaded machine.
  }, 60_000);

  it.each(["A", "AB=C", "ab*d", "AAECAw=", "AAECA===", "AA==AAAA"])("%j is refused as base64", (text) =>
    expect(() => base64ToBytes(text)).toThrow(),
  );
  it.each(["A", "ab+d", "a b"])("%j is refused as base64url", (text) =>
    expect(() => base64UrlToBytes(text)).toThrow(),
  );

  it("decodes invalid UTF-8 without throwing", () => {
    expect(utf8Decode(Uint8Array.from([0x61, 0xff, 0x62]))).toBe("a\uFFFDb");
  });
});

describe("boxes", () => {
  it("open with the right keys only", () => {
    const alice = generateDeviceKeyPair();
    const bob = generateDeviceKeyPair();
    const key = Uint8Array.from({ length: 32 }, (_, i) => i);
    const sealed = encryptBox(key, bob.publicKey, alice.privateKey);
    expect(sealed.ciphertext.length).toBe(48);
    expect(decryptBox(sealed.ciphertext, sealed.nonce, alice.publicKey, bob.privateKey)).toEqual(key);
    expect(() => decryptBox(sealed.ciphertext, sealed.nonce, bob.publicKey, bob.privateKey)).toThrow();

    const secret = encryptSecretbox(new TextEncoder().encode("hi"), key);
    expect(utf8Decode(decryptSecretbox(secret.ciphertext, secret.nonce, key))).toBe("hi");
    expect(() => decryptSecretbox(secret.ciphertext, secret.nonce, new Uint8Array(32))).toThrow();
  });
});

// The page path hashes here on the test's own thread, which a busy machine makes slow.
describe("password hashing", { timeout: 60_000 }, () => {
  let shell: FakeShell | null = null;
  afterEach(() => {
    shell?.remove();
    shell = null;
    native.allowed = true;
    vi.restoreAllMocks();
  });
  const request = {
    password: "pw",
    salt: new Uint8Array(16).fill(7),
    outLen: 32,
    preset: "interactive" as const,
  };

  it("asks the native command inside the shell, with the preset it was given", async () => {
    shell = installFakeShell();
    const expected = pwhashWith(sodium, request);
    shell.handlers["crypto_pwhash"] = () => bytesToBase64(expected);
    expect(await nativeCryptoOps.pwhash(request)).toEqual(expected);
    await nativeCryptoOps.pwhash({ ...request, preset: undefined });
    expect(shell.calls.map((c) => c.args)).toEqual([
      { args: { password: "pw", saltB64: bytesToBase64(request.salt), outLen: 32, preset: "interactive" } },
      { args: { password: "pw", saltB64: bytesToBase64(request.salt), outLen: 32, preset: "moderate" } },
    ]);
  });

  it.each([
    ["the command fails", () => Promise.reject(new Error("crypto_pwhash: bad salt"))],
    ["the answer is no base64", () => "%%%"],
  ])("falls back to the page, with one warning, when %s", async (_what, answer) => {
    shell = installFakeShell();
    shell.handlers["crypto_pwhash"] = answer;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await nativeCryptoOps.pwhash(request)).toEqual(pwhashWith(sodium, request));
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(
      "[nativeCryptoOps] pwhash native failed, falling back",
      expect.anything(),
    );
  });

  it("calls nothing native when the setting turns it off", async () => {
    shell = installFakeShell();
    native.allowed = false;
    expect(await nativeCryptoOps.pwhash(request)).toEqual(pwhashWith(sodium, request));
    expect(shell.calls).toEqual([]);
  });
});
