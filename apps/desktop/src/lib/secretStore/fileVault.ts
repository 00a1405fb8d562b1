import { vaultKeyLabel } from "../backend/config";
import { cryptoBackendReady } from "../crypto/backend";
import { nativeCryptoOps, type PwhashRequest } from "../crypto/nativeCryptoOps";
import { fs, path } from "../shell/plugins";
import type { SecretStore } from "./types";
import { newSalt, openVaultBytes, sealVault, vaultPath, type VaultEntries } from "./vaultFormat";

// SecureFileVault: one encrypted file per user in the program's local data folder, written
// through the shell's file plugin. One vault is open at a time; its writes go one after another,
// each the whole map, to a temporary file renamed over the vault, so a reader (or a restart
// after a kill) finds the old or the new file, never a mix.

interface OpenVault {
  userId: string;
  path: string;
  tmpPath: string;
  salt: Uint8Array;
  key: Uint8Array;
  entries: VaultEntries;
  /** The last write in the queue; the next one starts after it. */
  writing: Promise<void>;
}

let kept: OpenVault | null = null;
let opening: { userId: string; done: Promise<OpenVault> } | null = null;

/** The password hash the vault key comes from; the benchmark compares its two paths. */
export type VaultHash = (request: PwhashRequest) => Promise<Uint8Array>;

function deriveVaultKey(hash: VaultHash, userId: string, salt: Uint8Array): Promise<Uint8Array> {
  return hash({ password: vaultKeyLabel + userId, salt, outLen: 32, preset: "moderate" });
}

async function existsOrFalse(target: string): Promise<boolean> {
  try {
    return await fs.exists(target);
  } catch {
    return false;
  }
}

async function writeNow(vault: OpenVault): Promise<void> {
  const bytes = sealVault(vault.key, vault.salt, vault.entries);
  await fs.writeFile(vault.tmpPath, bytes);
  await fs.rename(vault.tmpPath, vault.path);
}

/** Queues a write of the whole map after the earlier ones; its failure goes to this caller. */
function queueWrite(vault: OpenVault): Promise<void> {
  const next = vault.writing.catch(() => undefined).then(() => writeNow(vault));
  vault.writing = next;
  return next;
}

async function openFresh(userId: string, hash: VaultHash): Promise<OpenVault> {
  await cryptoBackendReady();
  const folder = await path.appLocalDataDir();
  if (!(await existsOrFalse(folder))) await fs.mkdir(folder, { recursive: true });
  const file = vaultPath(folder, userId);
  const base = { userId, path: file, tmpPath: `${file}.tmp`, writing: Promise.resolve() };
  if (!(await existsOrFalse(file))) {
    const salt = newSalt();
    const vault: OpenVault = {
      ...base,
      salt,
      key: await deriveVaultKey(hash, userId, salt),
      entries: new Map(),
    };
    await writeNow(vault);
    return vault;
  }
  const opened = await openVaultBytes(await fs.readFile(file), (salt) => deriveVaultKey(hash, userId, salt));
  return { ...base, ...opened };
}

/** The open vault of the user: the kept one, the open in progress, or a new open. */
async function vaultOf(userId: string, hash: VaultHash): Promise<OpenVault> {
  for (;;) {
    if (kept?.userId === userId) return kept;
    const pending = opening;
    if (!pending) break;
    if (pending.userId === userId) return pending.done;
    await pending.done.catch(() => undefined);
  }
  const done = openFresh(userId, hash);
  const attempt = { userId, done };
  opening = attempt;
  try {
    const vault = await done;
    kept = vault;
    return vault;
  } finally {
    if (opening === attempt) opening = null;
  }
}

export function createFileVaultStore(userId: string, hash: VaultHash = nativeCryptoOps.pwhash): SecretStore {
  return {
    async getSecret(name) {
      const value = (await vaultOf(userId, hash)).entries.get(name);
      return value ? value.slice() : null;
    },
    async setSecret(name, value) {
      const vault = await vaultOf(userId, hash);
      vault.entries.set(name, value.slice());
      await queueWrite(vault);
    },
    async removeSecret(name) {
      const vault = await vaultOf(userId, hash);
      vault.entries.delete(name);
      await queueWrite(vault);
    },
  };
}

/** Puts several entries at once and writes the vault once (the migration's single write). */
export async function putVaultEntries(
  userId: string,
  entries: Iterable<[string, Uint8Array]>,
): Promise<void> {
  const vault = await vaultOf(userId, nativeCryptoOps.pwhash);
  for (const [name, value] of entries) vault.entries.set(name, value.slice());
  await queueWrite(vault);
}

/** Forgets the open vault, so the next use opens the file again; for tests and the benchmark. */
export function forgetOpenVault(): void {
  kept = null;
  opening = null;
}
