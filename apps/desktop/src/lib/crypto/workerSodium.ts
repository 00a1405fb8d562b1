import type { Sodium } from "./sodium";

// For workers: the page's libsodium chunk, imported by the URL the page hands over, so a worker
// carries no second copy of the library. The bundler renames the chunk's exports; importing it
// leaves its entry point under this global name (written here, not imported from the chunk, for
// the same reason).
const sodiumGlobalName = "__quorvinReadySodium";

export async function importPageSodium(sodiumUrl: string): Promise<Sodium> {
  await import(/* @vite-ignore */ sodiumUrl);
  const ready = (globalThis as Record<string, unknown>)[sodiumGlobalName] as
    (() => Promise<Sodium>) | undefined;
  if (typeof ready !== "function") throw new Error("the libsodium chunk did not load");
  return ready();
}
