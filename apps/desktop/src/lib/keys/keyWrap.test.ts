import { beforeAll, describe, expect, it } from "vitest";
import { installTestCrypto } from "../../test/sodium";
import type { Sodium } from "../crypto/sodium";
import { boundWrapLength, unwrapConvKey, wrapConvKey, wrapMark, type WrapBinding } from "./keyWrap";

let sodium: Sodium;
beforeAll(async () => {
  sodium = await installTestCrypto();
});

describe("wrapped conversation keys", () => {
  const binding: WrapBinding = {
    conversationId: "conv",
    keyVersion: 2,
    recipientDeviceId: "victim-dev",
    senderDeviceId: "sender-dev",
  };

  it("open only for the conversation, version, recipient and sender they were made for", () => {
    const sender = sodium.crypto_box_keypair();
    const recipient = sodium.crypto_box_keypair();
    const other = sodium.crypto_box_keypair();
    const key = sodium.randombytes_buf(32);
    const { encryptedKey, nonce } = wrapConvKey(key, binding, recipient.publicKey, sender.privateKey);
    expect(encryptedKey).toHaveLength(boundWrapLength);
    expect([...encryptedKey.subarray(0, 4)]).toEqual([...wrapMark]);

    const open = (
      over: Partial<WrapBinding>,
      senderPublic = sender.publicKey,
      recipientPrivate = recipient.privateKey,
    ) => unwrapConvKey(encryptedKey, nonce, { ...binding, ...over }, senderPublic, recipientPrivate);
    expect(open({})).toEqual(key);
    for (const moved of [
      { conversationId: "other" },
      { keyVersion: 3 },
      { recipientDeviceId: "another-dev" },
      { senderDeviceId: "another-sender" },
    ]) {
      expect(open(moved), JSON.stringify(moved)).toBeNull();
    }
    expect(open({}, other.publicKey)).toBeNull();
    expect(open({}, sender.publicKey, other.privateKey)).toBeNull();
  });

  it("reads wraps from before as they are and refuses bytes that are no wrap", () => {
    const sender = sodium.crypto_box_keypair();
    const recipient = sodium.crypto_box_keypair();
    const key = sodium.randombytes_buf(32);
    const nonce = sodium.randombytes_buf(24);
    const legacy = sodium.crypto_box_easy(key, nonce, recipient.publicKey, sender.privateKey);
    expect(unwrapConvKey(legacy, nonce, binding, sender.publicKey, recipient.privateKey)).toEqual(key);

    const random52 = new Uint8Array(52);
    random52.set(wrapMark);
    random52.set(sodium.randombytes_buf(48), 4);
    for (const bytes of [
      sodium.randombytes_buf(48),
      random52,
      sodium.randombytes_buf(10),
      new Uint8Array(),
    ]) {
      expect(unwrapConvKey(bytes, nonce, binding, sender.publicKey, recipient.privateKey)).toBeNull();
    }
  });
});
