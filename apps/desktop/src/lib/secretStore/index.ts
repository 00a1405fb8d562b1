import { cryptoBackendReady } from "../crypto/backend";
import { base64ToBytes } from "../crypto/encoding";
import { isDesktopShell } from "../shell";
import { createFileVaultStore, putVaultEntries } from "./fileVault";
import { localSecretPrefix, localStorageSecretStore } from "./localStorageSecretStore";
import type { SecretStore } from "./types";

export type { SecretStore } from "./types";
export { localStorageSecretStore } from "./localStorageSecretStore";

// The one door to the page's secrets. In the desktop program with a signed-in user it is that
// user's vault file, otherwise (or when the vault cannot be opened) local storage. While a
// selection is opening the vault, calls wait for it instead of answering from local storage.

const probeEntry = "__probe";
export const migratedEntry = "__migrated_from_localstorage";

let selected: SecretStore = localStorageSecretStore;
let selectedUserId: string | null = null;
let selecting: Promise<void> = Promise.resolve();

export const secretStore: SecretStore = {
  async getSecret(name) {
    await selecting;
    return selected.getSecret(name);
  },
  async setSecret(name, value) {
    await selecting;
    return selected.setSecret(name, value);
  },
  async removeSecret(name) {
    await selecting;
    return selected.removeSecret(name);
  },
};

/**
 * The user a secret belongs to: the page names them "quorvin.<kind>.<userId>.<…>" (a device's
 * private key is "quorvin.priv.<userId>.<deviceId>"). Null for a name that carries no user.
 */
export function secretOwner(name: string): string | null {
  const parts = name.split(".");
  return parts.length >= 3 && parts[0] === "quorvin" && parts[2] !== "" ? parts[2]! : null;
}

/**
 * Moves the signing-in user's local-storage secrets into their vault, once per vault, in one
 * write. Local storage is shared by everyone who signs in on this installation: another user's
 * secrets stay where they are until that user signs in, and secrets that name no user are left.
 */
async function migrateIntoVault(userId: string, vault: SecretStore): Promise<void> {
  if (await vault.getSecret(migratedEntry)) return;
  const moved: [string, Uint8Array][] = [];
  const keys: string[] = [];
  for (let i = 0; i < window.localStorage.length; i++) {
    const key = window.localStorage.key(i);
    if (!key?.startsWith(localSecretPrefix)) continue;
    if (secretOwner(key.slice(localSecretPrefix.length)) !== userId) continue;
    try {
      moved.push([
        key.slice(localSecretPrefix.length),
        base64ToBytes(window.localStorage.getItem(key) ?? ""),
      ]);
      keys.push(key);
    } catch {
      // not base64: left where it is
    }
  }
  moved.push([migratedEntry, new Uint8Array([1])]);
  await putVaultEntries(userId, moved);
  for (const key of keys) window.localStorage.removeItem(key);
}

async function choose(userId: string | null): Promise<void> {
  if (userId === null || !isDesktopShell()) {
    selected = localStorageSecretStore;
    return;
  }
  await cryptoBackendReady();
  const vault = createFileVaultStore(userId);
  try {
    await vault.getSecret(probeEntry);
  } catch (err) {
    console.warn("secure file vault init failed — falling back to localStorage", err);
    selected = localStorageSecretStore;
    return;
  }
  selected = vault;
  try {
    await migrateIntoVault(userId, vault);
  } catch (err) {
    console.warn("vault migration failed", err);
  }
}

/** Picks the store for the signed-in user (null when signed out); a repeat for the same user does nothing. */
export function selectSecretStore(userId: string | null): Promise<void> {
  if (userId === selectedUserId) return selecting;
  selectedUserId = userId;
  selecting = selecting.catch(() => undefined).then(() => choose(userId));
  return selecting;
}

/** Back to the start state; for tests. */
export function resetSecretStoreSelection(): void {
  selected = localStorageSecretStore;
  selectedUserId = null;
  selecting = Promise.resolve();
}
