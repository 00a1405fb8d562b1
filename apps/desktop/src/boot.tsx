import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { installCrashRecovery } from "./lib/crashRecovery";
import { installCryptoBackend } from "./lib/crypto/installCryptoBackend";
import { i18next, initI18n, initialLocale } from "./lib/i18n";
import { storeLocale } from "./lib/i18n/locale";

/** Starts the page: crash recovery, localisation, the crypto backend, then the first render. */
export async function boot(): Promise<void> {
  try {
    installCrashRecovery();
    await initI18n(initialLocale(), storeLocale);
    await installCryptoBackend();
    const rootElement = document.getElementById("root");
    if (!rootElement) throw new Error("Root element #root not found");
    createRoot(rootElement).render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    );
  } catch (err) {
    console.error("boot failed", err);
    const rootElement = document.getElementById("root");
    if (rootElement) {
      const block = document.createElement("pre");
      block.style.cssText = "padding:2rem;color:#f88;font-family:monospace";
      block.textContent = i18next.isInitialized
        ? i18next.t("common:boot_failed")
        : "Boot failed. Check the browser console.";
      rootElement.replaceChildren(block);
    }
  }
}
