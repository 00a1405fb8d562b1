import { readySodium, sodiumModuleUrl } from "../crypto/sodium";
import type { DecryptItem, DecryptResult } from "./openBatch";
import { openBatch, packBatch, type PackedBatch } from "./openBatch";

// The page's side of the decrypt worker, handed to decryptMessages as its batch delegate. When the
// worker cannot start or dies, batches are opened on the page instead, for the rest of its life.

export interface DecryptRequest {
  /** A fresh random UUID per batch. */
  id: string;
  batch: PackedBatch;
}

export interface DecryptResponse {
  id: string;
  /** One per item, in item order. */
  plaintexts: (string | null)[];
}

/** The first message tells the worker where the page's libsodium is. */
export interface DecryptWorkerInit {
  sodiumUrl: string;
}

export type DecryptWorkerMessage = DecryptWorkerInit | DecryptRequest;

/** The part of a Worker the client uses. */
export interface WorkerLike {
  onmessage: ((event: MessageEvent<Partial<DecryptResponse>>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: DecryptRequest): void;
  terminate(): void;
}

export interface DecryptWorkerClientOptions {
  /** Starts the worker; may throw. */
  spawn: () => WorkerLike;
  inline: (items: DecryptItem[]) => Promise<DecryptResult[]>;
  newId?: () => string;
  warn?: (message: string, detail: unknown) => void;
}

export const workerCrashedText = "decrypt worker crashed";

interface Pending {
  ids: string[];
  resolve: (results: DecryptResult[]) => void;
  reject: (error: Error) => void;
}

export function createDecryptWorkerClient(options: DecryptWorkerClientOptions) {
  const { spawn, inline } = options;
  const newId = options.newId ?? (() => crypto.randomUUID());
  const warn = options.warn ?? ((message, detail) => console.warn(message, detail));
  let worker: WorkerLike | null = null;
  let failed = false;
  const pending = new Map<string, Pending>();

  function fail(event: ErrorEvent): void {
    warn("decrypt worker error, falling back to inline", event.message);
    failed = true;
    worker?.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const batch of waiting) batch.reject(new Error(workerCrashedText));
  }

  function currentWorker(): WorkerLike | null {
    if (failed) return null;
    if (worker) return worker;
    try {
      worker = spawn();
    } catch (error) {
      warn("decrypt worker spawn failed, falling back to inline", error);
      failed = true;
      return null;
    }
    worker.onmessage = (event) => {
      const id = event.data?.id;
      if (!id) return;
      const batch = pending.get(id);
      if (!batch) return;
      pending.delete(id);
      const plaintexts = event.data.plaintexts ?? [];
      batch.resolve(plaintexts.map((plaintext, i) => ({ id: batch.ids[i] ?? "", plaintext })));
    };
    worker.onerror = fail;
    return worker;
  }

  /** Opens a batch; the answers come in item order. Main thread only. */
  function decryptBatch(items: DecryptItem[]): Promise<DecryptResult[]> {
    if (items.length === 0) return Promise.resolve([]);
    const target = currentWorker();
    if (!target) return inline(items);
    const id = newId();
    return new Promise<DecryptResult[]>((resolve, reject) => {
      pending.set(id, { ids: items.map((item) => item.id), resolve, reject });
      try {
        target.postMessage({ id, batch: packBatch(items) });
      } catch (error) {
        pending.delete(id);
        warn("decrypt worker postMessage failed, using inline", error);
        inline(items).then(resolve, reject);
      }
    });
  }

  /** Starts the worker ahead of the first batch; its libsodium takes a while to load. */
  function warm(): void {
    currentWorker();
  }

  return { decryptBatch, warm, isInline: () => failed };
}

function spawnDecryptWorker(): WorkerLike {
  const worker = new Worker(new URL("../../workers/decryptWorker.ts", import.meta.url), {
    type: "module",
    name: "decrypt",
  });
  const init: DecryptWorkerInit = { sodiumUrl: sodiumModuleUrl };
  worker.postMessage(init);
  return worker as unknown as WorkerLike;
}

const pageClient = createDecryptWorkerClient({
  spawn: spawnDecryptWorker,
  inline: async (items) => openBatch(await readySodium(), items),
});

/** The page's batch delegate for decryptMessages. */
export const decryptBatch = pageClient.decryptBatch;

export const warmDecryptWorker = pageClient.warm;

/** Whether the page opens batches itself since its worker failed. */
export const isDecryptWorkerInline = pageClient.isInline;
