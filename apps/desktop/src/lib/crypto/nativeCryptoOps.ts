import { useNativeCrypto } from "../backend/config";
import { invoke, isDesktopShell } from "../shell";
import { base64ToBytes, bytesToBase64 } from "./encoding";
import { pwhashWith, type PwhashRequest } from "./pwhashPage";
import type { PwhashAnswer, PwhashJob } from "./pwhashWorker";

export type { PwhashPreset, PwhashRequest } from "./pwhashPage";

// Password hashing (Argon2id) for the vault key and the backup keys: the desktop program's
// native command when it may be used, else the page's libsodium in a worker. Both give the same
// key. Neither blocks the page's thread: the native command answers when done, and the page
// path runs in a worker.

async function pwhashNative(request: PwhashRequest): Promise<Uint8Array> {
  const answer = await invoke<unknown>("crypto_pwhash", {
    args: {
      password: request.password,
      saltB64: bytesToBase64(request.salt),
      outLen: request.outLen,
      preset: request.preset ?? "moderate",
    },
  });
  if (typeof answer !== "string") throw new Error("crypto_pwhash answered no base64 text");
  return base64ToBytes(answer);
}

function pwhashInWorker(sodiumUrl: string, request: PwhashRequest): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./pwhashWorker.ts", import.meta.url), { type: "module" });
    const finish = () => worker.terminate();
    worker.onmessage = (event: MessageEvent<PwhashAnswer>) => {
      finish();
      if ("key" in event.data) resolve(event.data.key);
      else reject(new Error(event.data.error));
    };
    worker.onerror = (event) => {
      finish();
      reject(new Error(event.message || "pwhash worker failed"));
    };
    const job: PwhashJob = { sodiumUrl, request };
    worker.postMessage(job);
  });
}

/** The page's own hash: in a worker where the engine has them, else (blocking) here. */
export async function pwhashPage(request: PwhashRequest): Promise<Uint8Array> {
  const { readySodium, sodiumModuleUrl } = await import("./sodium");
  if (typeof Worker !== "undefined") {
    try {
      return await pwhashInWorker(sodiumModuleUrl, request);
    } catch (err) {
      console.warn("[nativeCryptoOps] pwhash worker failed, hashing on the page's thread", err);
    }
  }
  return pwhashWith(await readySodium(), request);
}

export const nativeCryptoOps = {
  async pwhash(request: PwhashRequest): Promise<Uint8Array> {
    if (useNativeCrypto && isDesktopShell()) {
      try {
        return await pwhashNative(request);
      } catch (err) {
        console.warn("[nativeCryptoOps] pwhash native failed, falling back", err);
      }
    }
    return pwhashPage(request);
  },
};
