import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { firstPagePath } from "./components/routing/entryPath";
import { installCrashRecovery } from "./lib/system/crashRecovery";
import { installStaleChunkReload } from "./lib/system/staleChunks";
import { installCryptoBackend } from "./lib/crypto/installCryptoBackend";
import { i18next, initI18n, initialLocale } from "./lib/i18n";
import { storeLocale } from "./lib/i18n/locale";
import { backendWanted, hasStoredSession } from "./lib/backend/sessionKey";

const failureStyle = "padding:2rem;color:#f88;font-family:monospace";

function failureText(): string {
  return i18next.isInitialized ? i18next.t("common:boot_failed") : "Boot failed. Check the browser console.";
}

/** Replaces the page with the failure text; through React once it renders there. */
function showBootFailure(err: unknown, root: Root | null): void {
  console.error("boot failed", err);
  if (root) {
    root.render(
      <pre style={{ padding: "2rem", color: "#f88", fontFamily: "monospace" }}>{failureText()}</pre>,
    );
    return;
  }
  const rootElement = document.getElementById("root");
  if (!rootElement) return;
  const block = document.createElement("pre");
  block.style.cssText = failureStyle;
  block.textContent = failureText();
  rootElement.replaceChildren(block);
}

/**
 * Starts the page: crash recovery, localisation, the crypto backend, then the first render.
 * libsodium loads beside the first render rather than before it: the sign-in page needs none of
 * it, and everything that does (the device lookup, the vault, keys, backups) waits until it is in.
 * With no session stored the sign-in page shows, and the library loads only once it is about to
 * be needed: when the page starts a sign-in (or a session arrives from another tab).
 */
export async function boot(): Promise<void> {
  let root: Root | null = null;
  try {
    installCrashRecovery();
    installStaleChunkReload();
    await initI18n(initialLocale(), storeLocale);
    const crypto = backendWanted().then(installCryptoBackend);
    crypto.catch((err: unknown) => showBootFailure(err, root));
    const rootElement = document.getElementById("root");
    if (!rootElement) throw new Error("Root element #root not found");
    // Dropped from builds without test hooks: the condition is a build constant, written out here
    // so that the bundler sees it before it splits chunks (through an import it emits the chunk).
    if (import.meta.env.VITE_TEST_HOOKS === "1") void import("./testHooks");
    const first = firstPagePath(window.location.pathname, hasStoredSession());
    if (first) window.history.replaceState(window.history.state, "", first);
    root = createRoot(rootElement);
    root.render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    );
    // A stored session's pages need libsodium at once: boot ends once it is in.
    if (hasStoredSession()) await crypto.catch(() => undefined);
  } catch (err) {
    showBootFailure(err, root);
  }
}
