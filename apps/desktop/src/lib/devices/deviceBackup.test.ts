import type { SupabaseClient } from "@supabase/supabase-js";
import { beforeAll, describe, expect, it } from "vitest";
import { cheapHash, installTestCrypto } from "../../test/sodium";
import { generateDeviceKeyPair } from "../crypto/backend";
import { bytesToBase64Url, utf8Encode } from "../crypto/encoding";
import type { Sodium } from "../crypto/sodium";
import {
  backupExportFile,
  backupPrefix,
  createDeviceBackups,
  startRecoveryBackup,
  encryptBackup,
  groupRecoveryCode,
  normalizeRecoveryCode,
  parseBackup,
  privateKeyOf,
  recoveryAlphabet,
  restoreDeviceFromBackup,
  signingSeedOf,
  type BackupKdf,
} from "./deviceBackup";
import { signingKeyOf } from "./deviceIdentity";
import { toPgHex } from "../backend/pgBytes";
import type { SecretStore } from "../secretStore";

let sodium: Sodium;
// Argon2id stands aside here: the format, the refusals and the code forms do not depend on it.
let kdf: BackupKdf;
beforeAll(async () => {
  sodium = await installTestCrypto();
  kdf = async (secret, salt) => cheapHash(sodium, secret, salt);
});

const device = generateDeviceKeyPair;

describe("the recovery half made in advance", () => {
  it("is the one the backups carry, and creating them then derives one key more", async () => {
    const pair = device();
    const original = pair.privateKey.slice();
    const secrets: string[] = [];
    const counting: BackupKdf = (secret, salt) => {
      secrets.push(secret);
      return kdf(secret, salt);
    };
    const early = startRecoveryBackup({ userId: "u", deviceId: "d", privateKey: pair.privateKey }, counting);
    // The caller wipes its key while the hash runs: the job took its own copy.
    pair.privateKey.fill(0);
    const { recoveryCode } = await early;
    expect(secrets).toEqual([recoveryCode]);
    const made = await createDeviceBackups(
      { userId: "u", deviceId: "d", privateKey: new Uint8Array(32), passphrase: "correct horse" },
      counting,
      early,
    );
    expect(secrets).toEqual([recoveryCode, "correct horse"]);
    expect(made.recoveryCode).toBe(recoveryCode);
    const payload = await parseBackup(made.recoveryBackup, recoveryCode, kdf);
    expect(privateKeyOf(payload)).toEqual(original);
  });
});

describe("recovery code", () => {
  it("has four groups of six alphabet symbols", async () => {
    const pair = device();
    const { recoveryCode } = await createDeviceBackups(
      { userId: "u", deviceId: "d", privateKey: pair.privateKey, passphrase: "correct horse" },
      kdf,
    );
    expect(recoveryCode).toHaveLength(27);
    expect([7, 14, 21].map((p) => recoveryCode[p - 1])).toEqual(["-", "-", "-"]);
    expect([...recoveryCode.replace(/-/g, "")].every((c) => recoveryAlphabet.includes(c))).toBe(true);
  });

  it.each([
    ["as shown", (c: string) => c],
    ["in lower case", (c: string) => c.toLowerCase()],
    ["without the dashes", (c: string) => c.replace(/-/g, "")],
    ["with spaces between the groups", (c: string) => c.replace(/-/g, " ")],
  ])("opens the recovery backup typed %s", async (_how, typed) => {
    const pair = device();
    const made = await createDeviceBackups(
      { userId: "u", deviceId: "d", privateKey: pair.privateKey, passphrase: "correct horse" },
      kdf,
    );
    const secret = groupRecoveryCode(normalizeRecoveryCode(typed(made.recoveryCode)));
    const payload = await parseBackup(made.recoveryBackup, secret, kdf);
    expect(privateKeyOf(payload)).toEqual(pair.privateKey);
  });

  it("typed too short does not open", async () => {
    const made = await createDeviceBackups(
      { userId: "u", deviceId: "d", privateKey: device().privateKey, passphrase: "correct horse" },
      kdf,
    );
    const short = groupRecoveryCode(normalizeRecoveryCode(made.recoveryCode.slice(0, 20)));
    await expect(parseBackup(made.recoveryBackup, short, kdf)).rejects.toThrow(
      "Wrong passphrase or corrupt backup",
    );
  });
});

describe("backup string", () => {
  it.each([
    ["no prefix", async () => "quorvin-backup-v2.AAAA", "pw-12345", "Invalid backup format"],
    [
      "a damaged text after the prefix",
      async () => `${backupPrefix}AA*A`,
      "pw-12345",
      "Invalid backup format",
    ],
    [
      "40 bytes after the prefix",
      async () => backupPrefix + bytesToBase64Url(new Uint8Array(40)),
      "pw-12345",
      "Backup too short",
    ],
    [
      "the wrong passphrase",
      () => encryptBackup(utf8Encode("{}"), "pw-12345", kdf),
      "pw-12346",
      "Wrong passphrase or corrupt backup",
    ],
    [
      "a passphrase without its leading space",
      () => encryptBackup(utf8Encode("{}"), " pw-12345", kdf),
      "pw-12345",
      "Wrong passphrase or corrupt backup",
    ],
    [
      "a payload of another version",
      () =>
        encryptBackup(
          utf8Encode('{"v":1,"userId":"u","deviceId":"d","privateKeyB64":"AA"}'),
          "pw-12345",
          kdf,
        ),
      "pw-12345",
      "Backup format not supported — v2 expected",
    ],
    [
      "a payload that is no JSON",
      () => encryptBackup(utf8Encode("{"), "pw-12345", kdf),
      "pw-12345",
      "Backup format not supported — v2 expected",
    ],
  ])("with %s is refused", async (_what, make, secret, text) => {
    await expect(parseBackup(await make(), secret, kdf)).rejects.toThrow(text);
  });

  it("needs a passphrase of eight characters", async () => {
    await expect(encryptBackup(utf8Encode("{}"), "seven77", kdf)).rejects.toThrow(
      "Passphrase must be at least 8 characters.",
    );
  });

  it("opens with surrounding white space trimmed by the caller and the exact passphrase", async () => {
    const pair = device();
    const made = await createDeviceBackups(
      { userId: "u1", deviceId: "d1", privateKey: pair.privateKey, passphrase: " lead space" },
      kdf,
    );
    const payload = await parseBackup(`  ${made.passphraseBackup}\n`.trim(), " lead space", kdf);
    expect(payload).toEqual({
      v: 2,
      userId: "u1",
      deviceId: "d1",
      privateKeyB64: bytesToBase64Url(pair.privateKey),
    });
  });

  it("is exported as a file with both backups and without the recovery code", async () => {
    const made = await createDeviceBackups(
      { userId: "u", deviceId: "0123456789ab", privateKey: device().privateKey, passphrase: "correct horse" },
      kdf,
    );
    const file = backupExportFile("0123456789ab", made.passphraseBackup, made.recoveryBackup);
    expect(file.name).toBe("quorvin-device-backup-01234567.txt");
    expect(file.text).toBe(
      `=== Passphrase backup ===\n${made.passphraseBackup}\n\n=== Recovery backup (use with the recovery code) ===\n${made.recoveryBackup}\n`,
    );
    expect(file.text).not.toContain(made.recoveryCode);
  });
});

describe("restoring a device", () => {
  // The backend client at the edge: the signed-in user and the devices rows it may read.
  function client(
    signedIn: string | null,
    rows: { id: string; user_id: string; public_key: string; signing_key?: string }[],
  ) {
    const filters: Record<string, string> = {};
    const query = {
      select: () => query,
      eq: (column: string, value: string) => {
        filters[column] = value;
        return query;
      },
      maybeSingle: async () => ({
        data:
          rows
            .filter((r) => r.id === filters.id && r.user_id === filters.user_id)
            .map((r) => ({ ...r, name: "Desk", platform: "linux", last_seen_at: null }))[0] ?? null,
        error: null,
      }),
    };
    return {
      auth: { getUser: async () => ({ data: { user: signedIn ? { id: signedIn } : null } }) },
      from: () => query,
    } as unknown as SupabaseClient;
  }
  function store() {
    const stored = new Map<string, Uint8Array>();
    const s: SecretStore = {
      getSecret: async (n) => stored.get(n) ?? null,
      setSecret: async (n, v) => void stored.set(n, v),
      removeSecret: async (n) => void stored.delete(n),
    };
    return { s, stored };
  }

  it.each([
    [
      "signed in as another user",
      "user-b",
      "d1",
      "Backup is for a different account — sign in as the owner before restoring.",
    ],
    ["signed out", null, "d1", "not authenticated"],
    ["the device row gone", "user-a", "gone", "Device record not found on server"],
  ])("stores nothing when %s", async (_what, signedIn, deviceId, text) => {
    const pair = device();
    const { s, stored } = store();
    const rows = [{ id: "d1", user_id: "user-a", public_key: toPgHex(pair.publicKey) }];
    await expect(
      restoreDeviceFromBackup({
        client: client(signedIn, rows),
        secretStore: s,
        userId: "user-a",
        deviceId,
        privateKey: pair.privateKey,
      }),
    ).rejects.toThrow(text);
    expect(stored.size).toBe(0);
  });

  it("refuses a key that is not the private half of the device's public key", async () => {
    const { s, stored } = store();
    const rows = [{ id: "d1", user_id: "user-a", public_key: toPgHex(device().publicKey) }];
    await expect(
      restoreDeviceFromBackup({
        client: client("user-a", rows),
        secretStore: s,
        userId: "user-a",
        deviceId: "d1",
        privateKey: device().privateKey,
      }),
    ).rejects.toMatchObject({ kind: "key_mismatch" });
    expect(stored.size).toBe(0);
  });

  it("stores the key under the device's entry and gives the device", async () => {
    const pair = device();
    const { s, stored } = store();
    const rows = [{ id: "d1", user_id: "user-a", public_key: toPgHex(pair.publicKey) }];
    const restored = await restoreDeviceFromBackup({
      client: client("user-a", rows),
      secretStore: s,
      userId: "user-a",
      deviceId: "d1",
      privateKey: pair.privateKey,
    });
    expect(restored.id).toBe("d1");
    expect(stored.get("quorvin.priv.user-a.d1")).toEqual(pair.privateKey);
  });

  it("a backup carries the signing key, and one made before signing keys still restores", async () => {
    const pair = device();
    const seed = sodium.randombytes_buf(32);
    const signing = toPgHex(signingKeyOf(seed));
    const made = await createDeviceBackups(
      {
        userId: "user-a",
        deviceId: "d1",
        privateKey: pair.privateKey,
        signingSeed: seed,
        passphrase: "pw-12345",
      },
      kdf,
    );
    const payload = await parseBackup(made.passphraseBackup, "pw-12345", kdf);
    expect(payload.v).toBe(3);
    const rows = [{ id: "d1", user_id: "user-a", public_key: toPgHex(pair.publicKey), signing_key: signing }];
    const restoredNow = store();
    await restoreDeviceFromBackup({
      client: client("user-a", rows),
      secretStore: restoredNow.s,
      userId: "user-a",
      deviceId: "d1",
      privateKey: privateKeyOf(payload),
      signingSeed: signingSeedOf(payload),
    });
    expect(restoredNow.stored.get("quorvin.sign.user-a.d1")).toEqual(seed);

    // What a device wrote before it had a signing key: version 2, the X25519 key alone.
    const older = await encryptBackup(
      utf8Encode(
        JSON.stringify({
          v: 2,
          userId: "user-a",
          deviceId: "d1",
          privateKeyB64: bytesToBase64Url(pair.privateKey),
        }),
      ),
      "pw-12345",
      kdf,
    );
    const olderPayload = await parseBackup(older, "pw-12345", kdf);
    expect(signingSeedOf(olderPayload)).toBeNull();
    const restoredOld = store();
    await restoreDeviceFromBackup({
      client: client("user-a", rows),
      secretStore: restoredOld.s,
      userId: "user-a",
      deviceId: "d1",
      privateKey: privateKeyOf(olderPayload),
      signingSeed: signingSeedOf(olderPayload),
    });
    expect([...restoredOld.stored.keys()]).toEqual(["quorvin.priv.user-a.d1"]);
  });

  it("refuses a signing key that is not the device's and stores nothing", async () => {
    const pair = device();
    const { s, stored } = store();
    const rows = [
      {
        id: "d1",
        user_id: "user-a",
        public_key: toPgHex(pair.publicKey),
        signing_key: toPgHex(signingKeyOf(sodium.randombytes_buf(32))),
      },
    ];
    await expect(
      restoreDeviceFromBackup({
        client: client("user-a", rows),
        secretStore: s,
        userId: "user-a",
        deviceId: "d1",
        privateKey: pair.privateKey,
        signingSeed: sodium.randombytes_buf(32),
      }),
    ).rejects.toMatchObject({ kind: "key_mismatch" });
    expect(stored.size).toBe(0);
  });
});
