import type { SupabaseClient } from "@supabase/supabase-js";
import { webPushPublicKey } from "../backend/config";
import { isDesktopShell } from "../shell";
import { supabaseClient } from "../backend/supabaseClient";

// Web push for the browser build, where desktop notifications are not available: the
// subscription is stored per device in push_tokens, and the backend's push sender wakes the
// service worker (/sw.js) with a generic notice for each new message. The desktop shell uses
// neither.

/** The body of a push message, as the backend's push sender writes it. */
export interface PushPayload {
  title?: string;
  body?: string;
  conversationId?: string;
  kind?: "message" | "call";
}

/** Bytes of base64url text (RFC 4648), with or without padding; throws on anything else. */
export function decodeBase64Url(text: string): Uint8Array<ArrayBuffer> {
  const trimmed = text.replace(/=+$/, "");
  if (!/^[A-Za-z0-9_-]*$/.test(trimmed) || trimmed.length % 4 === 1) throw new Error("not base64url");
  const binary = atob(
    trimmed
      .replace(/-/g, "+")
      .replace(/_/g, "/")
      .padEnd(Math.ceil(trimmed.length / 4) * 4, "="),
  );
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

/** The subscription as stored: endpoint and the browser's key object, or {} without keys. */
export function subscriptionToken(subscription: PushSubscription): string {
  const json = subscription.toJSON();
  return JSON.stringify({ endpoint: subscription.endpoint, keys: json.keys ?? {} });
}

/**
 * Subscribes this browser and stores the subscription for the device. Asks for notification
 * permission only when no subscription exists yet. Never throws.
 */
export async function registerWebPush(
  deviceId: string,
  client: SupabaseClient = supabaseClient,
  applicationServerKey: string = webPushPublicKey,
): Promise<void> {
  if (isDesktopShell() || !("serviceWorker" in navigator) || !("PushManager" in window)) return;
  if (!applicationServerKey) return;
  try {
    await navigator.serviceWorker.register("/sw.js");
    const registration = await navigator.serviceWorker.ready;
    let subscription = await registration.pushManager.getSubscription();
    if (!subscription) {
      if ((await Notification.requestPermission()) !== "granted") return;
      subscription = await registration.pushManager.subscribe({
        userVisibleOnly: true,
        applicationServerKey: decodeBase64Url(applicationServerKey),
      });
    }
    const { error } = await client
      .from("push_tokens")
      .upsert(
        { device_id: deviceId, platform: "web", token: subscriptionToken(subscription) },
        { onConflict: "device_id" },
      );
    if (error) console.warn("push_tokens upsert failed", error);
  } catch (error) {
    console.error("registerWebPush failed", error);
  }
}

/**
 * Wakes the backend's push sender after the user sent a message, so the other members' browsers
 * hear of it. Calls made while one runs are folded into one more after it.
 */
export function createPushDeliveryRequester(send: () => Promise<unknown>): () => void {
  let running = false;
  let again = false;
  const run = () => {
    running = true;
    again = false;
    send()
      .catch((error: unknown) => console.warn("push delivery request failed", error))
      .finally(() => {
        running = false;
        if (again) run();
      });
  };
  return () => {
    if (running) again = true;
    else run();
  };
}

export const requestPushDelivery = createPushDeliveryRequester(async () => {
  const { error } = await supabaseClient.functions.invoke("push-sender", { body: {} });
  if (error) throw error;
});
