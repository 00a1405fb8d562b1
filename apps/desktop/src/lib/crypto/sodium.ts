import sodium from "libsodium-wrappers-sumo";

// The page's one libsodium build. This module sits in the libsodium chunk, so its own URL is that
// chunk's: workers import the same file by it instead of carrying a second copy of the library.

export type Sodium = typeof sodium;

export const sodiumModuleUrl: string = import.meta.url;

export async function readySodium(): Promise<Sodium> {
  await sodium.ready;
  return sodium;
}
