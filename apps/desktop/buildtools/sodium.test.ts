// @vitest-environment node
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { build, type Plugin as RolldownPlugin } from "rolldown";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Sodium } from "../src/lib/crypto/sodium";
import { pruneSodiumGlue, pruneSodiumWrappers, sodiumPlugins, sourceIdentifiers } from "./sodium";

// libsodium as the page build ships it: bundled with the build's own plugins, its WebAssembly
// loaded from the file beside the bundle, then used for what the page's code does with it.

const srcDir = resolve(import.meta.dirname, "../src");
const out = mkdtempSync(join(tmpdir(), "sodium-build-"));

/** The page's WebAssembly request (XMLHttpRequest), answered from the build's folder. */
class FileRequest {
  status = 0;
  response: ArrayBuffer | null = null;
  responseType = "";
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  private url = "";
  open(_method: string, url: string) {
    this.url = url;
  }
  send() {
    const bytes = readFileSync(new URL(this.url));
    this.response = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
    this.status = 200;
    setTimeout(() => this.onload?.());
  }
}

let sodium: Sodium;
let full: Sodium;

beforeAll(async () => {
  await build({
    input: "entry",
    logLevel: "silent",
    plugins: [
      {
        name: "entry",
        resolveId: (id) => (id === "entry" ? id : null),
        load: (id) =>
          id === "entry" ? 'import sodium from "libsodium-wrappers-sumo"; export default sodium;' : null,
      },
      ...(sodiumPlugins(srcDir) as RolldownPlugin[]),
    ],
    output: { dir: out, format: "es" },
  });
  (globalThis as { XMLHttpRequest?: unknown }).XMLHttpRequest = FileRequest;
  const bundle = (await import(/* @vite-ignore */ pathToFileURL(join(out, "entry.js")).href)) as {
    default: Sodium;
  };
  sodium = bundle.default;
  await sodium.ready;
  full = (await import("libsodium-wrappers-sumo")).default;
  await full.ready;
}, 120_000);

afterAll(() => {
  delete (globalThis as { XMLHttpRequest?: unknown }).XMLHttpRequest;
  rmSync(out, { recursive: true, force: true });
});

describe("libsodium of the page build", () => {
  it("has every function and constant the page's code names, and not the others", () => {
    const named = sourceIdentifiers(srcDir);
    const used = Object.keys(full).filter((name) => named.has(name));
    expect(used).toContain("crypto_box_easy");
    for (const name of used)
      expect(typeof sodium[name as keyof Sodium], name).toBe(typeof full[name as keyof Sodium]);
    for (const name of ["crypto_kx_keypair", "crypto_stream_xchacha20", "crypto_box_SEALBYTES"])
      expect(sodium[name as keyof Sodium], name).toBeUndefined();
  });

  it("seals and opens as the whole library does, both ways", () => {
    const both = [
      ["pruned", sodium],
      ["whole", full],
    ] as const;
    for (const [, a] of both)
      for (const [, b] of both) {
        const alice = a.crypto_box_keypair();
        const bob = b.crypto_box_keypair();
        const nonce = a.randombytes_buf(a.crypto_box_NONCEBYTES);
        const sealed = a.crypto_box_easy("hello", nonce, bob.publicKey, alice.privateKey);
        expect(b.to_string(b.crypto_box_open_easy(sealed, nonce, alice.publicKey, bob.privateKey))).toBe(
          "hello",
        );
        expect(b.to_hex(b.crypto_scalarmult_base(bob.privateKey))).toBe(b.to_hex(bob.publicKey));
        const shared = a.crypto_box_beforenm(bob.publicKey, alice.privateKey);
        expect(a.to_hex(shared)).toBe(b.to_hex(b.crypto_box_beforenm(alice.publicKey, bob.privateKey)));

        const key = a.randombytes_buf(a.crypto_secretbox_KEYBYTES);
        const n2 = a.randombytes_buf(a.crypto_secretbox_NONCEBYTES);
        expect(
          b.to_string(b.crypto_secretbox_open_easy(a.crypto_secretbox_easy("box", n2, key), n2, key)),
        ).toBe("box");
        const n3 = a.randombytes_buf(a.crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
        const aead = a.crypto_aead_xchacha20poly1305_ietf_encrypt("aead", "ad", null, n3, key);
        expect(b.to_string(b.crypto_aead_xchacha20poly1305_ietf_decrypt(null, aead, "ad", n3, key))).toBe(
          "aead",
        );
        expect(() => b.crypto_aead_xchacha20poly1305_ietf_decrypt(null, aead, "other", n3, key)).toThrow();

        const signer = a.crypto_sign_seed_keypair(a.randombytes_buf(32));
        const signature = a.crypto_sign_detached("signed", signer.privateKey);
        expect(b.crypto_sign_verify_detached(signature, "signed", signer.publicKey)).toBe(true);
        expect(b.crypto_sign_verify_detached(signature, "changed", signer.publicKey)).toBe(false);

        expect(a.to_hex(a.crypto_generichash(32, "text", null))).toBe(
          b.to_hex(b.crypto_generichash(32, "text", null)),
        );
        expect(a.to_hex(a.crypto_hash_sha256("text"))).toBe(b.to_hex(b.crypto_hash_sha256("text")));
        expect(a.to_base64(a.pad(a.from_string("x"), 16))).toBe(b.to_base64(b.pad(b.from_string("x"), 16)));
      }
  });

  it("derives the same key from a passphrase", () => {
    const salt = new Uint8Array(16).fill(7);
    const derive = (s: Sodium) =>
      s.to_hex(
        s.crypto_pwhash(
          32,
          "passphrase",
          salt,
          s.crypto_pwhash_OPSLIMIT_INTERACTIVE,
          s.crypto_pwhash_MEMLIMIT_INTERACTIVE,
          s.crypto_pwhash_ALG_ARGON2ID13,
        ),
      );
    expect(derive(sodium)).toBe(derive(full));
  });
});

describe("the pruning steps", () => {
  const wrapper = readFileSync(
    resolve(
      import.meta.dirname,
      "../node_modules/libsodium-wrappers-sumo/dist/modules-sumo-esm/libsodium-wrappers.mjs",
    ),
    "utf8",
  );
  const glue = readFileSync(
    resolve(import.meta.dirname, "../node_modules/libsodium-sumo/dist/modules-sumo-esm/libsodium-sumo.mjs"),
    "utf8",
  );

  it("keeps what it is asked to and what the wrapper's own check uses", () => {
    const pruned = pruneSodiumWrappers(wrapper, new Set(["crypto_kx_keypair", "crypto_kx_PUBLICKEYBYTES"]));
    expect(pruned.functions.sort()).toEqual(
      ["crypto_kx_keypair", "crypto_secretbox_easy", "crypto_secretbox_open_easy", "randombytes_buf"].sort(),
    );
    expect(pruned.constants.sort()).toEqual(
      ["crypto_kx_PUBLICKEYBYTES", "crypto_secretbox_KEYBYTES", "crypto_secretbox_NONCEBYTES"].sort(),
    );
  });

  it("stops at a module of another shape", () => {
    expect(() => pruneSodiumWrappers(wrapper.replace("for(var e=[", "for(let e=["), new Set())).toThrow(
      /changed shape/,
    );
    expect(() => pruneSodiumGlue(glue.replace(/g\._/g, "g.$"), new Set())).toThrow(/changed shape/);
  });
});
