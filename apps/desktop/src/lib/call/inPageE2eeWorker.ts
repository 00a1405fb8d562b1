// The media-encryption worker's code run in the page itself, for the desktop program's engine.
// That engine (an older Chromium) crashes its page process when encoded media streams are handed
// to a worker (the encoded-transform streams cross threads, and the crash comes from either
// side), so there the streams stay in the page and the same transform runs on them here. Frames
// are encrypted by the browser's own crypto off the thread; what runs here per frame is small.
//
// The library talks to it as to a worker: postMessage in, message events out, both delivered as
// later tasks in order. Transfer lists are ignored: nothing leaves the page. The worker's code
// comes as a script file of the build (vite.config.ts), since the page's policy evaluates no text.

type Listener = (event: MessageEvent) => void;

export interface WorkerScope {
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

/** Runs a worker script's body with the scope object standing for its global names. */
export type WorkerBody = (scope: WorkerScope) => void;

declare global {
  interface Window {
    __quorvinInPageE2eeWorker?: WorkerBody;
  }
}

/** A Worker-shaped object running the given worker body in this page. */
export class InPageWorker extends EventTarget {
  onmessage: Listener | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: Listener | null = null;
  private readonly scope: WorkerScope;
  private closed = false;

  constructor(body: WorkerBody) {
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
    // other name is the page's own.
    body(scope);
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

let body: Promise<WorkerBody> | null = null;

// The script of the build that defines the worker's body, loaded once.
function workerBody(): Promise<WorkerBody> {
  body ??= new Promise<WorkerBody>((resolve, reject) => {
    const script = document.createElement("script");
    script.src = `${import.meta.env.BASE_URL}livekit/e2ee-worker.js`;
    script.onload = () => {
      const loaded = window.__quorvinInPageE2eeWorker;
      if (loaded) resolve(loaded);
      else reject(new Error("the in-page encryption worker script defined nothing"));
    };
    script.onerror = () => reject(new Error("the in-page encryption worker script did not load"));
    document.head.appendChild(script);
  }).catch((err: unknown) => {
    body = null;
    throw err;
  });
  return body;
}

/** The library's encryption worker, run in this page. */
export async function inPageE2eeWorker(): Promise<Worker> {
  return new InPageWorker(await workerBody()) as unknown as Worker;
}
