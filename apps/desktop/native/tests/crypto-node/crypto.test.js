// The native crypto commands against the page's libsodium: every deterministic output is equal
// byte for byte, and every box made on one side opens on the other.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import sodiumModule from "libsodium-wrappers-sumo";
import { startNativeCrypto } from "./native-cli.js";

let sodium;
let native;

before(async () => {
  await sodiumModule.ready;
  sodium = sodiumModule;
  native = startNativeCrypto();
});
after(() => native.stop());

const b64 = (bytes) => sodium.to_base64(bytes, sodium.base64_variants.ORIGINAL);
const unb64 = (text) => sodium.from_base64(text, sodium.base64_variants.ORIGINAL);
const sizes = [0, 1, 31, 1000, 65537];

describe("crypto_box", () => {
  test("a box made natively opens in the page, and back", async () => {
    const alice = sodium.crypto_box_keypair();
    const bob = sodium.crypto_box_keypair();
    for (const size of sizes) {
      const message = sodium.randombytes_buf(size);
      const nonce = sodium.randombytes_buf(sodium.crypto_box_NONCEBYTES);

      const boxed = await native.call("crypto_box_encrypt", {
        plaintextB64: b64(message),
        nonceB64: b64(nonce),
        recipientPkB64: b64(bob.publicKey),
        senderSkB64: b64(alice.privateKey),
      });
      assert.equal(boxed, b64(sodium.crypto_box_easy(message, nonce, bob.publicKey, alice.privateKey)));
      assert.deepEqual(
        sodium.crypto_box_open_easy(unb64(boxed), nonce, alice.publicKey, bob.privateKey),
        message,
      );

      const fromPage = sodium.crypto_box_easy(message, nonce, alice.publicKey, bob.privateKey);
      const opened = await native.call("crypto_box_decrypt", {
        ciphertextB64: b64(fromPage),
        nonceB64: b64(nonce),
        senderPkB64: b64(bob.publicKey),
        recipientSkB64: b64(alice.privateKey),
      });
      assert.equal(opened, b64(message), `size ${size}`);
    }
  });

  test("a native key pair works with the page", async () => {
    const pair = await native.call("crypto_box_keypair");
    assert.deepEqual(Object.keys(pair).sort(), ["private_key", "public_key"]);
    const pk = unb64(pair.public_key);
    assert.deepEqual(sodium.crypto_scalarmult_base(unb64(pair.private_key)), pk);

    const sealed = sodium.crypto_box_seal(sodium.from_string("for the native key"), pk);
    const opened = await native.call("crypto_box_seal_open", {
      ciphertextB64: b64(sealed),
      recipientPkB64: pair.public_key,
      recipientSkB64: pair.private_key,
    });
    assert.equal(sodium.to_string(unb64(opened)), "for the native key");
  });
});

describe("crypto_box_seal", () => {
  test("a sealed box made natively opens in the page, and back", async () => {
    const bob = sodium.crypto_box_keypair();
    for (const size of sizes) {
      const message = sodium.randombytes_buf(size);
      const sealed = await native.call("crypto_box_seal", {
        plaintextB64: b64(message),
        recipientPkB64: b64(bob.publicKey),
      });
      assert.equal(unb64(sealed).length, size + sodium.crypto_box_SEALBYTES);
      assert.deepEqual(sodium.crypto_box_seal_open(unb64(sealed), bob.publicKey, bob.privateKey), message);

      const opened = await native.call("crypto_box_seal_open", {
        ciphertextB64: b64(sodium.crypto_box_seal(message, bob.publicKey)),
        recipientPkB64: b64(bob.publicKey),
        recipientSkB64: b64(bob.privateKey),
      });
      assert.equal(opened, b64(message), `size ${size}`);
    }
  });
});

describe("crypto_secretbox", () => {
  test("equal to the page byte for byte, and opens both ways", async () => {
    const key = sodium.crypto_secretbox_keygen();
    for (const size of sizes) {
      const message = sodium.randombytes_buf(size);
      const nonce = sodium.randombytes_buf(sodium.crypto_secretbox_NONCEBYTES);
      const args = { nonceB64: b64(nonce), keyB64: b64(key) };

      const boxed = await native.call("crypto_secretbox_encrypt", {
        plaintextB64: b64(message),
        ...args,
      });
      assert.equal(boxed, b64(sodium.crypto_secretbox_easy(message, nonce, key)));
      assert.deepEqual(sodium.crypto_secretbox_open_easy(unb64(boxed), nonce, key), message);

      const fromPage = sodium.crypto_secretbox_easy(message, nonce, key);
      const opened = await native.call("crypto_secretbox_decrypt", {
        ciphertextB64: b64(fromPage),
        ...args,
      });
      assert.equal(opened, b64(message), `size ${size}`);
    }
  });
});

describe("crypto_pwhash", () => {
  const salt = new Uint8Array(16).map((_, i) => i * 7);
  function pageHash(password, outLen, preset) {
    const ops = sodium[`crypto_pwhash_OPSLIMIT_${preset.toUpperCase()}`];
    const mem = sodium[`crypto_pwhash_MEMLIMIT_${preset.toUpperCase()}`];
    const key = sodium.crypto_pwhash(
      outLen,
      sodium.from_string(password),
      salt,
      ops,
      mem,
      sodium.crypto_pwhash_ALG_ARGON2ID13,
    );
    return b64(key);
  }

  const cases = [
    {
      password: "correct horse battery staple",
      outLen: 32,
      preset: "interactive",
      page: "interactive",
    },
    { password: "", outLen: 16, preset: "interactive", page: "interactive" },
    { password: " Pässwört €😀 ", outLen: 64, preset: "interactive", page: "interactive" },
    { password: "vault", outLen: 32, preset: "moderate", page: "moderate" },
    { password: "vault", outLen: 32, preset: "Interactive", page: "moderate" },
    { password: "vault", outLen: 32, preset: null, page: "moderate" },
  ];
  for (const c of cases) {
    test(`equals the page for ${JSON.stringify(c.password)}, ${c.outLen} bytes, preset ${c.preset}`, async () => {
      const hash = await native.call("crypto_pwhash", {
        args: { password: c.password, saltB64: b64(salt), outLen: c.outLen, preset: c.preset },
      });
      assert.equal(hash, pageHash(c.password, c.outLen, c.page));
    });
  }

  test("the array form hashes alike", async () => {
    const hash = await native.call("crypto_pwhash", { args: ["pw", b64(salt), 32, "interactive"] });
    assert.equal(hash, pageHash("pw", 32, "interactive"));
  });
});

describe("crypto_random_bytes and base64", () => {
  test("the page reads our padded base64", async () => {
    for (const len of [1, 2, 3, 32, 1048576]) {
      const text = await native.call("crypto_random_bytes", { len });
      assert.equal(unb64(text).length, len);
      assert.equal(b64(unb64(text)), text);
    }
  });

  test("the page refuses what we refuse", async () => {
    const key = b64(sodium.crypto_secretbox_keygen());
    const nonce = b64(sodium.randombytes_buf(24));
    await assert.rejects(
      native.call("crypto_secretbox_encrypt", {
        plaintextB64: "aGVsbG8",
        nonceB64: nonce,
        keyB64: key,
      }),
      { message: "invalid base64: Invalid padding" },
    );
    assert.throws(() => unb64("aGVsbG8"));
  });
});
