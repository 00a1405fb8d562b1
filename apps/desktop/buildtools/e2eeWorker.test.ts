// @vitest-environment node
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { createKeyMaterialFromString, ExternalE2EEKeyProvider } from "livekit-client/core";
import { beforeAll, describe, expect, it } from "vitest";
import { InPageWorker, type WorkerBody } from "../src/lib/call/inPageE2eeWorker";
import { e2eeWorkerScript, inPageBodyName } from "./e2eeWorker";

// The built encryption worker, run as a worker and as the desktop page runs it, beside the
// library's own prebuilt worker: keys set the way the page's key provider sets them, data
// sealed by one opens in every other.

type Message = { kind: string; data: Record<string, unknown> };
interface Instance {
  send(message: Message): void;
  next(kind: string): Promise<Message["data"]>;
}

function listening(received: Message[]): Instance["next"] {
  return async (kind) => {
    for (let i = 0; i < 200; i += 1) {
      const at = received.findIndex((m) => m.kind === kind || m.kind === "error");
      if (at >= 0) {
        const [m] = received.splice(at, 1);
        if (m!.kind === "error") throw new Error(`worker error: ${String(m!.data.error)}`);
        return m!.data;
      }
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error(`no ${kind} from the worker`);
  };
}

type Scope = Record<string, unknown>;

/** The library's own worker, wrapped as the page ran it before: its free names are the scope's. */
function libraryWorker(): Instance {
  const code = readFileSync(
    resolve(import.meta.dirname, "../node_modules/livekit-client/dist/livekit-client.e2ee.worker.js"),
    "utf8",
  );
  const received: Message[] = [];
  const scope: Scope = { postMessage: (m: Message) => received.push(m), onmessage: null, define: undefined };
  scope.self = scope;
  new Function("scope", `with (scope) {\n${code}\n}`)(scope);
  const onmessage = scope.onmessage as (event: { data: Message }) => void;
  return { send: (data) => onmessage({ data }), next: listening(received) };
}

/** The built script where a worker runs it: no window, its own global as self. */
function asWorker(script: string): Instance {
  const received: Message[] = [];
  const global: Scope = { postMessage: (m: Message) => received.push(m) };
  new Function("window", "self", script)(undefined, global);
  const onmessage = global.onmessage as (event: { data: Message }) => void;
  return { send: (data) => onmessage({ data }), next: listening(received) };
}

/** The built script loaded into a page, its body run by the page's stand-in worker. */
function inPage(script: string): Instance & { page: Scope } {
  const page: Scope = { onmessage: "the page's own" };
  new Function("window", script)(page);
  const worker = new InPageWorker(page[inPageBodyName] as WorkerBody);
  const received: Message[] = [];
  worker.onmessage = (event) => received.push(event.data as Message);
  return { page, send: (data) => worker.postMessage(data), next: listening(received) };
}

const keyProviderOptions = new ExternalE2EEKeyProvider().getOptions();

async function ready(instance: Instance, secret: string): Promise<Instance> {
  instance.send({ kind: "init", data: { keyProviderOptions, loglevel: "warn" } });
  expect(await instance.next("initAck")).toEqual({ enabled: false });
  const key = await createKeyMaterialFromString(secret);
  instance.send({ kind: "setKey", data: { key, keyIndex: 0, updateCurrentKeyIndex: true } });
  return instance;
}

async function seal(instance: Instance, text: string) {
  const payload = new TextEncoder().encode(text);
  instance.send({ kind: "encryptDataRequest", data: { uuid: text, payload, participantIdentity: "ann" } });
  const sealed = await instance.next("encryptDataResponse");
  expect(Buffer.from(sealed.payload as Uint8Array).includes(Buffer.from(payload))).toBe(false);
  return sealed;
}

async function open(instance: Instance, sealed: Message["data"]): Promise<string> {
  instance.send({
    kind: "decryptDataRequest",
    data: { ...sealed, participantIdentity: "ann" },
  });
  const opened = await instance.next("decryptDataResponse");
  return new TextDecoder().decode(opened.payload as Uint8Array);
}

describe("the media-encryption worker script of the build", () => {
  let script = "";
  beforeAll(async () => {
    script = await e2eeWorkerScript();
  }, 60_000);

  it("runs as a worker and in the page, interoperating with the library's own worker", async () => {
    const page = inPage(script);
    const instances = {
      worker: await ready(asWorker(script), "conversation key"),
      page: await ready(page, "conversation key"),
      library: await ready(libraryWorker(), "conversation key"),
    };
    for (const [from, sealer] of Object.entries(instances))
      for (const [to, opener] of Object.entries(instances))
        expect(await open(opener, await seal(sealer, `${from} to ${to}`)), `${from} to ${to}`).toBe(
          `${from} to ${to}`,
        );
    // In the page, the script leaves the page's own names alone.
    expect(page.page.onmessage).toBe("the page's own");
    expect(page.page.postMessage).toBeUndefined();
  });

  it("does not open what another key sealed", async () => {
    const sealed = await seal(await ready(asWorker(script), "one key"), "secret");
    const other = await ready(inPage(script), "another key");
    await expect(open(other, sealed)).rejects.toThrow(/worker error/);
  });
});
