import { createLibsodiumBackend, setCryptoBackend } from "./backend";

// The boot step that readies libsodium and installs the page's crypto backend. The library sits
// in a chunk of its own, loaded here.

export async function installCryptoBackend(): Promise<void> {
  const { readySodium } = await import("./sodium");
  setCryptoBackend(createLibsodiumBackend(await readySodium()));
}
