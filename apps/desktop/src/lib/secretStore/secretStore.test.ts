import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { cheapHash, installTestCrypto } from "../../test/sodium";
import { decryptSecretbox } from "../crypto/backend";
import { base64ToBytes, utf8Decode, utf8Encode } from "../crypto/encoding";
import type { Sodium } from "../crypto/sodium";
import { createFileVaultStore, forgetOpenVault } from "./fileVault";
import { migratedEntry, resetSecretStoreSelection, secretStore, selectSecretStore } from "./index";
import { localSecretPrefix } from "./localStorageSecretStore";
import { sealVault, vaultFileName } from "./vaultFormat";

const folder = "/home/u/.local/share/quorvin";
const label = "quorvin-test-00a:";
let sodium: Sodium;
let shell: FakeShell;

beforeAll(async () => {
  sodium = await installTestCrypto();
});
beforeEach(() => {
  shell = installFakeShell(folder);
  // Argon2id is the native command's; at this edge a cheap hash of the same inputs stands in.
  shell.handlers["crypto_pwhash"] = (a) => {
    const args = a.args as { password: string; saltB64: string };
    return sodium.to_base64(
      cheapHash(sodium, args.password, base64ToBytes(args.saltB64)),
      sodium.base64_variants.ORIGINAL,
    );
  };
  forgetOpenVault();
  resetSecretStoreSelection();
  window.localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  shell.remove();
  vi.restoreAllMocks();
});

const pathOf = (userId: string) => `${folder}/${vaultFileName(userId)}`;
const keyFor = (userId: string, file: Uint8Array) => cheapHash(sodium, label + userId, file.slice(8, 24));
function entryText(userId: string): string {
  const file = shell.files.get(pathOf(userId))!;
  return utf8Decode(decryptSecretbox(file.subarray(48), file.slice(24, 48), keyFor(userId, file)));
}

describe("vault file", () => {
  it("is made on the first selection with an empty map, then holds the migration mark alone", async () => {
    const sizes: number[] = [];
    const write = shell.handlers["plugin:fs|write_file"]!;
    shell.handlers["plugin:fs|write_file"] = (a) => {
      sizes.push(base64ToBytes(String(a.data)).length);
      return write(a);
    };
    await selectSecretStore("user-a");
    expect(shell.folders.has(folder)).toBe(true);
    expect(sizes).toEqual([66, 101]);
    const file = shell.files.get(pathOf("user-a"))!;
    expect(utf8Decode(file.subarray(0, 8))).toBe("QUORVLT1");
    expect(entryText("user-a")).toBe('{"__migrated_from_localstorage":"AQ"}');
    expect(shell.files.has(`${pathOf("user-a")}.tmp`)).toBe(false);
    // The key is derived from the label and the user id with the "moderate" preset.
    expect(shell.calls.find((c) => c.cmd === "crypto_pwhash")?.args).toMatchObject({
      args: { password: `${label}user-a`, outLen: 32, preset: "moderate" },
    });
  });

  it.each([
    ["48 bytes", () => new Uint8Array(48), "vault file too short"],
    [
      "49 bytes with the magic",
      () => {
        const bytes = new Uint8Array(49);
        bytes.set(utf8Encode("QUORVLT1"));
        return bytes;
      },
      "vault decrypt failed (wrong user / corrupted file): ",
    ],
    ["another magic", () => new Uint8Array(80).fill(65), "vault magic mismatch"],
  ])("refuses %s", async (_what, make, text) => {
    shell.files.set(pathOf("user-a"), make());
    await expect(createFileVaultStore("user-a").getSecret("x")).rejects.toThrow(text);
  });

  it("of another user does not open; the store falls back to local storage with a warning", async () => {
    await selectSecretStore("user-a");
    await secretStore.setSecret("k", Uint8Array.of(1, 2));
    shell.files.set(pathOf("user-b"), shell.files.get(pathOf("user-a"))!);
    forgetOpenVault();
    await selectSecretStore("user-b");
    expect(console.warn).toHaveBeenCalledWith(
      "secure file vault init failed — falling back to localStorage",
      expect.objectContaining({ message: expect.stringContaining("vault decrypt failed (wrong user") }),
    );
    await secretStore.setSecret("k", Uint8Array.of(9));
    expect(window.localStorage.getItem(`${localSecretPrefix}k`)).toBe("CQ==");
  });

  it("skips an entry that is not base64url and keeps the others", async () => {
    const salt = new Uint8Array(16).fill(3);
    const entries = new Map([["good", Uint8Array.of(1)]]);
    const sealed = sealVault(cheapHash(sodium, `${label}user-a`, salt), salt, entries);
    // The same text with a second, damaged entry, sealed again under the same key.
    const text = utf8Encode('{"good":"AQ","bad":"!!!"}');
    const key = cheapHash(sodium, `${label}user-a`, salt);
    const nonce = sealed.slice(24, 48);
    const file = new Uint8Array([
      ...sealed.subarray(0, 48),
      ...sodium.crypto_secretbox_easy(text, nonce, key),
    ]);
    shell.files.set(pathOf("user-a"), file);
    const store = createFileVaultStore("user-a");
    expect(await store.getSecret("good")).toEqual(Uint8Array.of(1));
    expect(await store.getSecret("bad")).toBeNull();
  });

  it("writes changes one after another, each with the whole map and a fresh nonce", async () => {
    await selectSecretStore("user-a");
    const nonces = new Set<string>();
    const write = shell.handlers["plugin:fs|write_file"]!;
    shell.handlers["plugin:fs|write_file"] = (a) => {
      nonces.add(String(a.data).slice(32, 64));
      return write(a);
    };
    await Promise.all([
      secretStore.setSecret("a", Uint8Array.of(1)),
      secretStore.setSecret("b", Uint8Array.of(2)),
      secretStore.removeSecret(migratedEntry),
    ]);
    expect(nonces.size).toBe(3);
    forgetOpenVault();
    const reopened = createFileVaultStore("user-a");
    expect(await reopened.getSecret("a")).toEqual(Uint8Array.of(1));
    expect(await reopened.getSecret("b")).toEqual(Uint8Array.of(2));
    expect(await reopened.getSecret(migratedEntry)).toBeNull();
  });

  it("keeps copies, never the caller's array", async () => {
    await selectSecretStore("user-a");
    const value = Uint8Array.of(5, 6);
    await secretStore.setSecret("k", value);
    value.fill(0);
    const read = await secretStore.getSecret("k");
    read!.fill(0);
    expect(await secretStore.getSecret("k")).toEqual(Uint8Array.of(5, 6));
  });
});

describe("store selection", () => {
  it("moves the user's own local-storage secrets into their vault once, then removes them there", async () => {
    window.localStorage.setItem(`${localSecretPrefix}quorvin.priv.user-a.d`, "AQID");
    window.localStorage.setItem(`${localSecretPrefix}quorvin.priv.user-a.broken`, "not base64!");
    await selectSecretStore("user-a");
    expect(await secretStore.getSecret("quorvin.priv.user-a.d")).toEqual(Uint8Array.of(1, 2, 3));
    expect(window.localStorage.getItem(`${localSecretPrefix}quorvin.priv.user-a.d`)).toBeNull();
    expect(window.localStorage.getItem(`${localSecretPrefix}quorvin.priv.user-a.broken`)).toBe("not base64!");

    await selectSecretStore(null);
    window.localStorage.setItem(`${localSecretPrefix}quorvin.priv.user-a.later`, "BA==");
    await selectSecretStore("user-a");
    expect(await secretStore.getSecret("quorvin.priv.user-a.later")).toBeNull();
    expect(window.localStorage.getItem(`${localSecretPrefix}quorvin.priv.user-a.later`)).toBe("BA==");
  });

  it("leaves other users' secrets, and secrets of no user, where they are", async () => {
    // Two people on one installation: each one's key moves into their own vault only.
    const entries = {
      "quorvin.priv.user-a.d1": "AQ==",
      "quorvin.sign.user-a.d1": "Ag==",
      "quorvin.priv.user-b.d2": "Aw==",
      "quorvin.priv.user-ab.d3": "BA==",
      "quorvin.priv": "BQ==",
      stray: "Bg==",
    };
    for (const [name, value] of Object.entries(entries)) {
      window.localStorage.setItem(localSecretPrefix + name, value);
    }
    const left = () =>
      Object.keys(window.localStorage)
        .filter((k) => k.startsWith(localSecretPrefix))
        .map((k) => k.slice(localSecretPrefix.length))
        .sort();
    await selectSecretStore("user-b");
    expect(await secretStore.getSecret("quorvin.priv.user-b.d2")).toEqual(Uint8Array.of(3));
    expect(await secretStore.getSecret("quorvin.priv.user-a.d1")).toBeNull();
    expect(left()).toEqual([
      "quorvin.priv",
      "quorvin.priv.user-a.d1",
      "quorvin.priv.user-ab.d3",
      "quorvin.sign.user-a.d1",
      "stray",
    ]);
    await selectSecretStore(null);
    await selectSecretStore("user-a");
    expect(await secretStore.getSecret("quorvin.priv.user-a.d1")).toEqual(Uint8Array.of(1));
    expect(await secretStore.getSecret("quorvin.sign.user-a.d1")).toEqual(Uint8Array.of(2));
    expect(await secretStore.getSecret("quorvin.priv.user-b.d2")).toBeNull();
    expect(left()).toEqual(["quorvin.priv", "quorvin.priv.user-ab.d3", "stray"]);
  });

  it("does nothing for the same user twice; signing out selects local storage", async () => {
    await selectSecretStore("user-a");
    const reads = shell.calls.length;
    await selectSecretStore("user-a");
    expect(shell.calls.length).toBe(reads);
    await selectSecretStore(null);
    await secretStore.setSecret("x", Uint8Array.of(255));
    expect(window.localStorage.getItem(`${localSecretPrefix}x`)).toBe("/w==");
  });

  it("answers from the vault, not local storage, while the vault is still opening", async () => {
    await selectSecretStore("user-a");
    await secretStore.setSecret("k", Uint8Array.of(7));
    await selectSecretStore(null);
    window.localStorage.setItem(`${localSecretPrefix}k`, "AQ==");
    forgetOpenVault();
    void selectSecretStore("user-a");
    expect(await secretStore.getSecret("k")).toEqual(Uint8Array.of(7));
  });

  it("outside the desktop shell keeps padded base64 in local storage", async () => {
    shell.remove();
    await selectSecretStore("user-a");
    await secretStore.setSecret("quorvin.priv.u.d", Uint8Array.of(1, 2, 3, 4));
    expect(window.localStorage.getItem(`${localSecretPrefix}quorvin.priv.u.d`)).toBe("AQIDBA==");
  });
});
