// The boot step that readies libsodium and installs the page's crypto backend. Nothing of the
// page uses cryptography yet, so the step is empty until the device keys arrive.

export async function installCryptoBackend(): Promise<void> {}
