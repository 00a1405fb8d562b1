import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBackendConnection } from "../../hooks/useBackendConnection";

/** How long "connected again" stays after the connection came back. */
export const backNoticeMs = 4_000;

/** Says when the backend cannot be reached, and for a moment when it can again. */
export function ConnectionBanner() {
  const { t } = useTranslation("common");
  const { connected, restoredAt } = useBackendConnection();
  const [showBack, setShowBack] = useState(false);
  useEffect(() => {
    if (!connected || restoredAt === null) {
      setShowBack(false);
      return;
    }
    setShowBack(true);
    const timer = setTimeout(() => setShowBack(false), backNoticeMs);
    return () => clearTimeout(timer);
  }, [connected, restoredAt]);

  if (connected && !showBack) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      data-connection={connected ? "back" : "lost"}
      className={`pointer-events-none absolute left-1/2 top-3 z-40 max-w-[min(36rem,90vw)] -translate-x-1/2 rounded-lg px-3 py-2 text-center text-xs font-medium shadow-lg ${
        connected ? "bg-emerald-600 text-white" : "bg-amber-500 text-black"
      }`}
    >
      {connected ? t("connection_back") : t("connection_lost")}
    </div>
  );
}
