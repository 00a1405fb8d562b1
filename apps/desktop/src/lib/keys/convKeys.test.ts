import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeSupabase, type RecordedCall } from "../../test/fakeSupabase";
import { installTestCrypto } from "../../test/sodium";
import { toPgHex } from "../backend/pgBytes";
import type { KeyPair } from "../crypto/backend";
import type { Sodium } from "../crypto/sodium";
import { identityFromRow, signIdentity, signingKeyOf, type IdentityRow } from "../devices/deviceIdentity";
import { judgeAndRemember } from "../devices/deviceTrust";
import {
  awaitingKeyText,
  getActiveConvKey,
  getConvKeyForVersion,
  getSendingConvKey,
  withConvKeyLock,
} from "./convKeys";
import { wrapConvKey } from "./keyWrap";

describe("withConvKeyLock", () => {
  // Each piece of work logs its start and end around a hand-released gate.
  function gatedWork(log: string[], name: string, fail = false) {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const work = async () => {
      log.push(`${name}+`);
      await gate;
      log.push(`${name}-`);
      if (fail) throw new Error(name);
      return name;
    };
    return { work, release };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("runs one conversation's work in turn, other conversations beside it, past failures", async () => {
    const log: string[] = [];
    const a1 = gatedWork(log, "a1", true);
    const a2 = gatedWork(log, "a2");
    const b1 = gatedWork(log, "b1");
    const r1 = withConvKeyLock("a", a1.work);
    const r2 = withConvKeyLock("a", a2.work);
    const r3 = withConvKeyLock("b", b1.work);
    await settle();
    expect(log).toEqual(["a1+", "b1+"]);
    a1.release();
    await expect(r1).rejects.toThrow("a1");
    await settle();
    expect(log).toEqual(["a1+", "b1+", "a1-", "a2+"]);
    a2.release();
    b1.release();
    await expect(Promise.all([r2, r3])).resolves.toEqual(["a2", "b1"]);
  });
});

describe("the key of a version this device was sent", () => {
  // Alice's device got a wrap of version 2. Bob is a member whose one device alice saw before;
  // the server also lists a second device of bob's that nobody approved (its operator's).
  let sodium: Sodium;
  let alice: KeyPair;
  beforeAll(async () => {
    sodium = await installTestCrypto();
  });
  beforeEach(() => {
    window.localStorage.clear();
    alice = sodium.crypto_box_keypair();
  });

  function bobDevice(id: string) {
    const box = sodium.crypto_box_keypair();
    const seed = sodium.randombytes_buf(32);
    const row: IdentityRow = {
      id,
      user_id: "bob",
      name: id,
      platform: "linux",
      public_key: toPgHex(box.publicKey),
      signing_key: toPgHex(signingKeyOf(seed)),
      identity_signature: toPgHex(signIdentity(seed, "bob", box.publicKey)),
    };
    return { box, row };
  }

  type Wrap = { encryptedKey: Uint8Array; nonce: Uint8Array };
  /** The backend as alice's device reads it, with one wrap from the sender device for alice. */
  function backend(sender: { row: IdentityRow }, others: { row: IdentityRow }[], wrap: Wrap) {
    const { client, calls } = fakeSupabase((call) => {
      if (call.table === "conversations") return { data: { active_key_version: 2 } };
      if (call.table === "conversation_keys" && call.columns?.startsWith("encrypted_key")) {
        const row = { encrypted_key: toPgHex(wrap.encryptedKey), nonce: toPgHex(wrap.nonce) };
        return { data: { ...row, sender_device_id: sender.row.id, broken_at: null } };
      }
      if (call.table === "conversation_keys") return { count: 3 };
      if (call.table === "devices" && call.filters.some(([kind]) => kind === "in")) {
        return { data: [sender.row, ...others.map((o) => o.row)] };
      }
      if (call.table === "devices") return { data: sender.row };
      return undefined;
    }, "alice");
    return { client, calls };
  }
  const wrapFrom = (sender: { row: IdentityRow; box: KeyPair }, key: Uint8Array, conversationId: string) =>
    wrapConvKey(
      key,
      { conversationId, keyVersion: 2, recipientDeviceId: "alice-dev", senderDeviceId: sender.row.id },
      alice.publicKey,
      sender.box.privateKey,
    );
  const reports = (calls: RecordedCall[]) =>
    calls.filter((c) => c.op === "rpc" && c.table === "report_broken_conv_key").map((c) => c.payload);
  const identity = () => ({ userId: "alice", deviceId: "alice-dev", privateKey: alice.privateKey });
  const sawBob = (bob: { row: IdentityRow }) =>
    judgeAndRemember({ userId: "alice", deviceId: "alice-dev" }, [identityFromRow(bob.row)], ["bob"]);

  it.each([
    [
      "48 random bytes in the bound form",
      "c1",
      () => ({
        encryptedKey: Uint8Array.from([0x51, 0x56, 0x4b, 0x32, ...sodium.randombytes_buf(48)]),
        nonce: sodium.randombytes_buf(24),
      }),
    ],
    [
      "a wrap bob made for another conversation",
      "c2",
      (bob: ReturnType<typeof bobDevice>) => wrapFrom(bob, sodium.randombytes_buf(32), "elsewhere"),
    ],
  ])(
    "%s is never the active key: sending waits and the holders are asked again",
    async (_what, conv, make) => {
      const bob = bobDevice("bob-dev");
      sawBob(bob);
      const { client, calls } = backend(bob, [], make(bob));
      await expect(getActiveConvKey(client, conv, identity())).rejects.toThrow(awaitingKeyText);
      expect(reports(calls)).toEqual([{ p_conv_id: conv, p_key_version: 2, p_device_id: "alice-dev" }]);
      expect(calls.some((c) => c.table === "share_conv_keys")).toBe(false);
    },
  );

  it("opens a good wrap from a trusted device, and refuses the same from a device nobody approved", async () => {
    const bob = bobDevice("bob-dev");
    const operator = bobDevice("operator-dev");
    sawBob(bob);
    const key = sodium.randombytes_buf(32);
    const good = backend(bob, [operator], wrapFrom(bob, key, "c3"));
    expect((await getConvKeyForVersion(good.client, "c3", "alice-dev", alice.privateKey, 2))?.key).toEqual(
      key,
    );
    expect(reports(good.calls)).toEqual([]);

    const planted = backend(operator, [bob], wrapFrom(operator, sodium.randombytes_buf(32), "c4"));
    expect(await getConvKeyForVersion(planted.client, "c4", "alice-dev", alice.privateKey, 2)).toBeNull();
    expect(reports(planted.calls)).toHaveLength(1);
  });

  it("a send reads the active version once; later ones go out under it until asked afresh", async () => {
    const bob = bobDevice("bob-dev");
    sawBob(bob);
    const key = sodium.randombytes_buf(32);
    const { client, calls } = backend(bob, [], wrapFrom(bob, key, "c5"));
    const versionReads = () => calls.filter((c) => c.table === "conversations").length;
    expect((await getSendingConvKey(client, "c5", identity())).key).toEqual(key);
    expect(versionReads()).toBe(1);
    expect(await getSendingConvKey(client, "c5", identity())).toMatchObject({ keyVersion: 2, key });
    expect(versionReads()).toBe(1);
    await getSendingConvKey(client, "c5", identity(), true);
    expect(versionReads()).toBe(2);
  });
});
