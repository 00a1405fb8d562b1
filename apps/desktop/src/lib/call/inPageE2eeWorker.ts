// The media-encryption worker's code run in the page itself, for the desktop program's engine.
// That engine (an older Chromium) crashes its page process when encoded media streams are handed
// to a worker (the encoded-transform streams cross threads, and the crash comes from either
// side), so there the streams stay in the page and the same transform runs on them here. Frames
// are encrypted by the browser's own crypto off the thread; what runs here per frame is small.
//
// The library talks to it as to a worker: postMessage in, message events out, both delivered as
// later tasks in order. Transfer lists are ignored: nothing leaves the page.

type Listener = (event: MessageEvent) => void;

interface WorkerScope {
  self: WorkerScope;
  onmessage: ((event: { data: unknown }) => unknown) | null;
  onrtctransform: unknown;
  RTCTransformEvent: undefined;
  define: undefined;
  postMessage(data: unknown): void;
  addEventListener(): void;
  removeEventListener(): void;
  close(): void;
}

/** A Worker-shaped object running the given worker script in this page. */
export class InPageWorker extends EventTarget {
  onmessage: Listener | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: Listener | null = null;
  private readonly scope: WorkerScope;
  private closed = false;

  constructor(source: string) {
    super();
    const scope: WorkerScope = {
      self: null as unknown as WorkerScope,
      onmessage: null,
      onrtctransform: null,
      // No script-transform event here: the library's page side hands over encoded streams.
      RTCTransformEvent: undefined,
      // The worker bundle registers itself with a module loader when one is around.
      define: undefined,
      postMessage: (data) => this.later(() => this.emit(data)),
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
      close: () => {
        this.closed = true;
      },
    };
    scope.self = scope;
    // The bundle's free names (self, onmessage, postMessage) resolve to the scope above; every
    // other name is the page's own. A scope object needs a sloppy-mode wrapper: the bundle itself
    // stays strict inside it.
    new Function("scope", `with (scope) {\n${source}\n}`)(scope);
    this.scope = scope;
  }

  postMessage(data: unknown, _transfer?: unknown): void {
    this.later(() => {
      try {
        const handled = this.scope.onmessage?.({ data });
        if (handled instanceof Promise) handled.catch((err: unknown) => this.fail(err));
      } catch (err) {
        this.fail(err);
      }
    });
  }

  terminate(): void {
    this.closed = true;
  }

  private later(fn: () => void): void {
    // Tasks in order, as a worker's port delivers them; nothing after terminate.
    setTimeout(() => {
      if (!this.closed) fn();
    }, 0);
  }

  private emit(data: unknown): void {
    const event = new MessageEvent("message", { data });
    this.onmessage?.(event);
    this.dispatchEvent(event);
  }

  private fail(err: unknown): void {
    const event = new ErrorEvent("error", { error: err, message: String(err) });
    this.onerror?.(event);
    this.dispatchEvent(event);
  }
}

/** The library's encryption worker, run in this page. */
export async function inPageE2eeWorker(): Promise<Worker> {
  const { default: source } =
    await import("../../../node_modules/livekit-client/dist/livekit-client.e2ee.worker.js?raw");
  return new InPageWorker(source) as unknown as Worker;
}
