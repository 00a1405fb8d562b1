// The service worker of the browser build: shows the backend's web-push notices (which never
// carry message text) and brings the user to the conversation when one is clicked.
/* global self, clients */

// Texts for a push without a title, in the browser's language (this file is not bundled with
// the page's translations).
const defaultTitles = { de: "Neue Nachricht", en: "New message" };

function defaultTitle() {
  const language = (self.navigator && self.navigator.language) || "en";
  return language.toLowerCase().startsWith("de") ? defaultTitles.de : defaultTitles.en;
}

/** The notification a push's data asks for; malformed or missing data gives the defaults. */
function notificationFor(data) {
  let payload = {};
  if (data) {
    try {
      const parsed = data.json();
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) payload = parsed;
    } catch {
      payload = {};
    }
  }
  const text = (value) => (typeof value === "string" ? value : undefined);
  const conversationId = text(payload.conversationId);
  return {
    title: text(payload.title) || defaultTitle(),
    options: {
      body: text(payload.body) || "",
      icon: "/favicon.svg",
      badge: "/favicon.svg",
      tag: conversationId || "default",
      renotify: true,
      data: { conversationId, kind: text(payload.kind) },
    },
  };
}

/** Where a click leads: the conversation, or the start page. */
function targetFor(data) {
  const id = data && typeof data.conversationId === "string" ? data.conversationId : "";
  return id ? `/chats/${encodeURIComponent(id)}` : "/";
}

self.addEventListener("install", () => {
  self.skipWaiting();
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener("push", (event) => {
  const { title, options } = notificationFor(event.data);
  event.waitUntil(self.registration.showNotification(title, options));
});

self.addEventListener("notificationclick", (event) => {
  event.notification.close();
  const to = targetFor(event.notification.data);
  event.waitUntil(
    (async () => {
      const windows = await self.clients.matchAll({ type: "window", includeUncontrolled: true });
      for (const client of windows) {
        if (typeof client.focus !== "function") continue;
        client.postMessage({ type: "navigate", to });
        await client.focus();
        return;
      }
      if (self.clients.openWindow) await self.clients.openWindow(to);
    })(),
  );
});
