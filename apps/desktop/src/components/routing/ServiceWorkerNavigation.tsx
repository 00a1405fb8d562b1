import { useEffect } from "react";
import { useNavigate } from "react-router-dom";

/** A path inside this page, never a link to elsewhere ("//host" or a scheme). */
export function isInternalPath(to: unknown): to is string {
  return typeof to === "string" && to.startsWith("/") && !to.startsWith("//") && !to.includes("\\");
}

/** Follows the service worker's "navigate" messages, sent when a push notification is clicked. */
export function ServiceWorkerNavigation() {
  const navigate = useNavigate();
  useEffect(() => {
    const worker = typeof navigator === "undefined" ? undefined : navigator.serviceWorker;
    if (!worker) return;
    const onMessage = (event: MessageEvent) => {
      const data = event.data as { type?: unknown; to?: unknown } | null;
      if (data?.type === "navigate" && isInternalPath(data.to)) navigate(data.to);
    };
    worker.addEventListener("message", onMessage);
    return () => worker.removeEventListener("message", onMessage);
  }, [navigate]);
  return null;
}
