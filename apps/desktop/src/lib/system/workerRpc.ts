// Calls into a worker of our own with one request and one answer each. When the worker cannot
// start or fails, the same work runs on the calling thread for the rest of the page's life.

export interface RpcRequest<T> {
  id: number;
  request: T;
}

export type RpcAnswer<R> = { id: number; result: R } | { id: number; error: string };

export interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
}

export interface WorkerRpcOptions<T, R> {
  /** Starts the worker; may throw. Null: no worker on this platform. */
  spawn: () => WorkerLike | null;
  inline: (request: T) => Promise<R>;
  /** Buffers handed over instead of copied. */
  transfer?: (request: T) => Transferable[];
  name: string;
}

export function createWorkerRpc<T, R>(options: WorkerRpcOptions<T, R>): (request: T) => Promise<R> {
  let worker: WorkerLike | null = null;
  let failed = false;
  let next = 1;
  const pending = new Map<number, { resolve: (r: R) => void; reject: (e: Error) => void; request: T }>();

  const fail = (why: unknown) => {
    console.warn(`${options.name} worker failed, working inline`, why);
    failed = true;
    worker?.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    // What was in flight runs again inline, so no caller sees the worker's failure.
    for (const p of waiting) options.inline(p.request).then(p.resolve, p.reject);
  };

  const current = (): WorkerLike | null => {
    if (failed) return null;
    if (worker) return worker;
    try {
      worker = options.spawn();
    } catch (err) {
      fail(err);
      return null;
    }
    if (!worker) {
      failed = true;
      return null;
    }
    worker.onmessage = (event: MessageEvent<RpcAnswer<R>>) => {
      const answer = event.data;
      const p = pending.get(answer.id);
      if (!p) return;
      pending.delete(answer.id);
      if ("error" in answer) p.reject(new Error(answer.error));
      else p.resolve(answer.result);
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      fail(event.message);
    };
    return worker;
  };

  return (request) => {
    const w = current();
    if (!w) return options.inline(request);
    return new Promise<R>((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject, request });
      // The request stays usable for an inline rerun, so buffers are handed over only when asked.
      w.postMessage({ id, request } satisfies RpcRequest<T>, options.transfer?.(request) ?? []);
    });
  };
}

/** Serves requests inside a worker. */
export function serveWorkerRpc<T, R>(
  handle: (request: T) => Promise<R>,
  transfer: (result: R) => Transferable[] = () => [],
): void {
  const scope = self as unknown as {
    onmessage: ((event: MessageEvent<RpcRequest<T>>) => void) | null;
    postMessage(message: RpcAnswer<R>, transfer?: Transferable[]): void;
  };
  scope.onmessage = (event) => {
    const { id, request } = event.data;
    handle(request).then(
      (result) => scope.postMessage({ id, result }, transfer(result)),
      (err: unknown) => scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) }),
    );
  };
}
