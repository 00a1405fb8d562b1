import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installTestCrypto } from "../../test/sodium";
import { bytesToHex } from "../crypto/encoding";
import type { Sodium } from "../crypto/sodium";
import { deviceCode, signApproval, signIdentity, signingKeyOf, type DeviceIdentity } from "./deviceIdentity";
import {
  deviceNotices,
  judgeAndRemember,
  judgeDevices,
  rememberOwnDevice,
  type KnownUser,
} from "./deviceTrust";

let sodium: Sodium;
beforeAll(async () => {
  sodium = await installTestCrypto();
});

interface Made {
  device: DeviceIdentity;
  seed: Uint8Array | null;
}

/** A device of bob's: signed with a seed of its own unless unsigned, approved when an approver is given. */
function make(id: string, options: { unsigned?: boolean; approver?: Made; userId?: string } = {}): Made {
  const userId = options.userId ?? "bob";
  const publicKey = sodium.crypto_box_keypair().publicKey;
  const base: DeviceIdentity = {
    id,
    userId,
    name: id,
    platform: "linux",
    publicKey,
    signingKey: null,
    identitySignature: null,
    approvedBy: null,
    approvalSignature: null,
  };
  if (options.unsigned) return { device: base, seed: null };
  const seed = sodium.randombytes_buf(32);
  const device = {
    ...base,
    signingKey: signingKeyOf(seed),
    identitySignature: signIdentity(seed, userId, publicKey),
  };
  if (options.approver?.seed) {
    device.approvedBy = options.approver.device.id;
    device.approvalSignature = signApproval(options.approver.seed, device);
  }
  return { device, seed };
}

const remember = (...made: Made[]): KnownUser => ({
  devices: Object.fromEntries(
    made.map((m) => [
      m.device.id,
      {
        publicKey: bytesToHex(m.device.publicKey),
        signingKey: m.device.signingKey ? bytesToHex(m.device.signingKey) : null,
      },
    ]),
  ),
});
const ids = (list: readonly DeviceIdentity[]) => list.map((d) => d.id).sort();

describe("which devices of a user get keys", () => {
  it.each([
    {
      name: "the first sight of a user takes up what is listed, signed or from before",
      world: () => {
        const a = make("a");
        return { listed: [a, make("b", { approver: a }), make("old", { unsigned: true })], known: null };
      },
      trusted: ["a", "b", "old"],
      added: [],
    },
    {
      name: "a new device that nobody approved (one the server's operator made) gets nothing",
      world: () => {
        const a = make("a");
        return { listed: [a, make("operator")], known: remember(a) };
      },
      trusted: ["a"],
      added: [],
    },
    {
      name: "a new unsigned device of a user who has signed devices gets nothing",
      world: () => {
        const a = make("a");
        return { listed: [a, make("operator", { unsigned: true })], known: remember(a) };
      },
      trusted: ["a"],
      added: [],
    },
    {
      name: "a user whose devices all predate signing keys adds devices as before",
      world: () => {
        const old = make("old", { unsigned: true });
        return { listed: [old, make("older", { unsigned: true })], known: remember(old) };
      },
      trusted: ["old", "older"],
      added: ["older"],
    },
    {
      name: "a device approved by a trusted one, and the next approved by that, are added",
      world: () => {
        const a = make("a");
        const b = make("b", { approver: a });
        return { listed: [a, b, make("c", { approver: b })], known: remember(a) };
      },
      trusted: ["a", "b", "c"],
      added: ["b", "c"],
    },
    {
      name: "an approval by a device that is not trusted itself counts for nothing",
      world: () => {
        const a = make("a");
        const fake = make("fake");
        return { listed: [a, fake, make("second", { approver: fake })], known: remember(a) };
      },
      trusted: ["a"],
      added: [],
    },
    {
      name: "a known device whose key pair or signing key was swapped is no longer trusted",
      world: () => {
        const a = make("a");
        const b = make("b");
        const swappedKey = {
          ...a,
          device: { ...a.device, publicKey: sodium.crypto_box_keypair().publicKey },
        };
        // The same X25519 key under a signing key of somebody else's.
        const resigned = make("b");
        resigned.device.publicKey = b.device.publicKey;
        resigned.device.identitySignature = signIdentity(resigned.seed!, "bob", b.device.publicKey);
        return { listed: [swappedKey, resigned], known: remember(a, b) };
      },
      trusted: [],
      added: [],
    },
    {
      name: "a device from before takes up a signing key once, and then approves others",
      world: () => {
        const old = make("old", { unsigned: true });
        const upgraded = make("old");
        upgraded.device.publicKey = old.device.publicKey;
        upgraded.device.identitySignature = signIdentity(upgraded.seed!, "bob", old.device.publicKey);
        return { listed: [upgraded, make("new", { approver: upgraded })], known: remember(old) };
      },
      trusted: ["new", "old"],
      added: ["new"],
    },
    {
      name: "a forged identity signature is refused even at the first sight",
      world: () => {
        const a = make("a");
        const forged = make("forged");
        forged.device.identitySignature = sodium.randombytes_buf(64);
        return { listed: [a, forged], known: null };
      },
      trusted: ["a"],
      added: [],
    },
    {
      name: "an approval copied onto a row with another key pair does not carry over",
      world: () => {
        const a = make("a");
        const b = make("b", { approver: a });
        const copy = make("copy");
        copy.device.approvedBy = "a";
        copy.device.approvalSignature = b.device.approvalSignature;
        return { listed: [a, b, copy], known: remember(a) };
      },
      trusted: ["a", "b"],
      added: ["b"],
    },
    {
      name: "a second row with a trusted device's keys adds nobody",
      world: () => {
        const a = make("a");
        return {
          listed: [a, { ...a, device: { ...a.device, id: "twin", approvedBy: null } }],
          known: remember(a),
        };
      },
      trusted: ["a"],
      added: [],
    },
  ])("$name", ({ world, trusted, added }) => {
    const { listed, known } = world();
    const verdict = judgeDevices(
      listed.map((m) => m.device),
      known,
    );
    expect(ids(verdict.trusted)).toEqual(trusted);
    expect(ids(verdict.added)).toEqual(added);
    expect(ids(verdict.unverified)).toEqual(
      ids(listed.map((m) => m.device)).filter((id) => !trusted.includes(id)),
    );
  });

  it("own devices: the approver of this device is trusted, a device the server added beside it is not", () => {
    const a = make("a");
    const me = make("me", { approver: a });
    const extra = make("extra");
    const verdict = judgeDevices([a.device, me.device, extra.device], remember(me), "me");
    expect(ids(verdict.trusted)).toEqual(["a", "me"]);
    expect(ids(verdict.unverified)).toEqual(["extra"]);
  });
});

describe("what an installation remembers", () => {
  beforeEach(() => window.localStorage.clear());

  it("notices added and unverified devices after the first sight, and drops a warning once approved", () => {
    const viewer = { userId: "alice", deviceId: "alice-dev" };
    const a = make("a");
    judgeAndRemember(viewer, [a.device], ["bob"]);
    expect(deviceNotices("alice")).toEqual([]);

    const pending = make("b");
    judgeAndRemember(viewer, [a.device, pending.device], ["bob"]);
    expect(deviceNotices("alice").map((n) => `${n.kind} ${n.deviceId}`)).toEqual(["unverified b"]);

    const approved = { ...pending.device, approvedBy: "a" };
    approved.approvalSignature = signApproval(a.seed!, approved);
    const verdicts = judgeAndRemember(viewer, [a.device, approved], ["bob"]);
    expect(ids(verdicts.get("bob")!.trusted)).toEqual(["a", "b"]);
    expect(deviceNotices("alice").map((n) => `${n.kind} ${n.deviceId}`)).toEqual(["added b"]);
  });

  it("a device that has just registered does not take up the other devices listed for its user", () => {
    const me = make("me", { userId: "alice" });
    const other = make("other", { userId: "alice" });
    rememberOwnDevice({ userId: "alice", deviceId: "me" }, me.device);
    const verdicts = judgeAndRemember(
      { userId: "alice", deviceId: "me" },
      [me.device, other.device],
      ["alice"],
    );
    expect(ids(verdicts.get("alice")!.trusted)).toEqual(["me"]);
  });

  it("both installations show the same code for a device, and another device shows another", () => {
    const b = make("b").device;
    const code = deviceCode({ ...b, signingKey: b.signingKey! });
    expect(code).toMatch(/^\d{4} \d{4}$/);
    expect(deviceCode({ ...b, signingKey: b.signingKey! })).toBe(code);
    const c = make("c").device;
    expect(deviceCode({ ...c, signingKey: c.signingKey! })).not.toBe(code);
  });
});
