import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";

// The shipped /sw.js, run against a stand-in of the service-worker global.
const source = readFileSync(resolve(import.meta.dirname, "../public/sw.js"), "utf8");

interface FakeClient {
  focus?: () => Promise<void>;
  postMessage: (message: unknown) => void;
}

function loadWorker({ language = "de-DE", windows = [] as FakeClient[] } = {}) {
  const listeners = new Map<string, (event: unknown) => void>();
  const shown: { title: string; options: Record<string, unknown> }[] = [];
  const opened: string[] = [];
  const self = {
    navigator: { language },
    addEventListener: (type: string, fn: (event: unknown) => void) => listeners.set(type, fn),
    skipWaiting: vi.fn(),
    registration: {
      showNotification: async (title: string, options: Record<string, unknown>) =>
        void shown.push({ title, options }),
    },
    clients: {
      claim: vi.fn(async () => undefined),
      matchAll: vi.fn(async () => windows),
      openWindow: async (to: string) => void opened.push(to),
    },
  };
  new Function("self", source)(self);
  const dispatch = async (type: string, event: Record<string, unknown>) => {
    let waited: Promise<unknown> = Promise.resolve();
    listeners.get(type)?.({ ...event, waitUntil: (p: Promise<unknown>) => (waited = p) });
    await waited;
  };
  const push = (data: string | null) =>
    dispatch("push", {
      data:
        data === null
          ? null
          : {
              json: () => JSON.parse(data),
            },
    });
  return { self, shown, opened, dispatch, push };
}

describe("service worker pushes", () => {
  it.each([
    [
      "a conversation id only",
      '{"conversationId":"c1"}',
      { title: "Neue Nachricht", body: "", tag: "c1", data: { conversationId: "c1", kind: undefined } },
    ],
    [
      "the sender's full payload",
      '{"title":"Neue Nachricht","conversationId":"c2","kind":"message"}',
      { title: "Neue Nachricht", body: "", tag: "c2", data: { conversationId: "c2", kind: "message" } },
    ],
    [
      "a title and body",
      '{"title":"Anruf","body":"Ann ruft an","kind":"call"}',
      {
        title: "Anruf",
        body: "Ann ruft an",
        tag: "default",
        data: { conversationId: undefined, kind: "call" },
      },
    ],
    ["no data", null, { title: "Neue Nachricht", body: "", tag: "default", data: {} }],
    ["invalid JSON", "{nope", { title: "Neue Nachricht", body: "", tag: "default", data: {} }],
    ["JSON that is no object", "[1,2]", { title: "Neue Nachricht", body: "", tag: "default", data: {} }],
    [
      "fields of the wrong type",
      '{"title":5,"body":["x"],"conversationId":7}',
      { title: "Neue Nachricht", body: "", tag: "default", data: {} },
    ],
  ])("%s", async (_name, data, expected) => {
    const worker = loadWorker();
    await worker.push(data);
    expect(worker.shown).toHaveLength(1);
    const [{ title, options }] = worker.shown as [{ title: string; options: Record<string, unknown> }];
    expect(title).toBe(expected.title);
    expect(options).toMatchObject({
      body: expected.body,
      tag: expected.tag,
      icon: "/favicon.svg",
      badge: "/favicon.svg",
      renotify: true,
    });
    expect(JSON.parse(JSON.stringify(options.data))).toEqual(JSON.parse(JSON.stringify(expected.data)));
  });

  it("titles a push without one in the browser's language", async () => {
    const worker = loadWorker({ language: "en-US" });
    await worker.push(null);
    expect(worker.shown[0]?.title).toBe("New message");
  });

  it("takes over at once on install and activation", async () => {
    const worker = loadWorker();
    await worker.dispatch("install", {});
    await worker.dispatch("activate", {});
    expect(worker.self.skipWaiting).toHaveBeenCalled();
    expect(worker.self.clients.claim).toHaveBeenCalled();
  });
});

describe("service worker clicks", () => {
  const click = (data: unknown) => ({ notification: { close: vi.fn(), data } });

  it("sends an open window to the conversation and focuses it", async () => {
    const unfocusable = { postMessage: vi.fn() };
    const tab = { focus: vi.fn(async () => undefined), postMessage: vi.fn() };
    const worker = loadWorker({ windows: [unfocusable, tab] });
    const event = click({ conversationId: "c1" });
    await worker.dispatch("notificationclick", event);
    expect(event.notification.close).toHaveBeenCalled();
    expect(worker.self.clients.matchAll).toHaveBeenCalledWith({ type: "window", includeUncontrolled: true });
    expect(unfocusable.postMessage).not.toHaveBeenCalled();
    expect(tab.postMessage).toHaveBeenCalledWith({ type: "navigate", to: "/chats/c1" });
    expect(tab.focus).toHaveBeenCalled();
    expect(worker.opened).toEqual([]);
  });

  it.each([
    [{ conversationId: "c1" }, "/chats/c1"],
    [{}, "/"],
    [undefined, "/"],
    [{ conversationId: "../admin" }, "/chats/..%2Fadmin"],
  ])("without a window opens %j at %s", async (data, to) => {
    const worker = loadWorker();
    await worker.dispatch("notificationclick", click(data));
    expect(worker.opened).toEqual([to]);
  });
});
