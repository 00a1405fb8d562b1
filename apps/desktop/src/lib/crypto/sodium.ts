import sodium from "libsodium-wrappers-sumo";

// The page's one libsodium build. This module sits in the libsodium chunk, so its own URL is that
// chunk's: workers import the same file by it instead of carrying a second copy of the library.
// The bundler renames a chunk's exports, so the chunk also leaves its entry point on the global
// object, where a worker that imported it finds it.

export type Sodium = typeof sodium;

export const sodiumModuleUrl: string = import.meta.url;

export async function readySodium(): Promise<Sodium> {
  await sodium.ready;
  return sodium;
}

// The name workerSodium.ts reads.
(globalThis as Record<string, unknown>).__quorvinReadySodium = readySodium;
