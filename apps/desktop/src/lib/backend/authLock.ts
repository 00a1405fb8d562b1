// The backend client's lock around its authentication steps: one in-page queue.

export type LockedOperation<R> = () => Promise<R>;
export type AuthLock = <R>(name: string, acquireTimeout: number, fn: LockedOperation<R>) => Promise<R>;

/**
 * Each operation starts only after the previous one has settled, either way; a failure is
 * handed to its own caller and never blocks the queue. The name and time-out are ignored,
 * so two tabs of the page do not exclude each other.
 */
export function createAuthLock(): AuthLock {
  let tail: Promise<unknown> = Promise.resolve();
  return <R>(_name: string, _acquireTimeout: number, fn: LockedOperation<R>): Promise<R> => {
    const run = tail.then(
      () => fn(),
      () => fn(),
    );
    tail = run.catch(() => undefined);
    return run;
  };
}
