import { useCallback, useLayoutEffect, useRef } from "react";

/**
 * A function that stays the same from render to render and calls the newest `callback`: a memoised
 * child given it does not render again because its parent did. Not for use during rendering.
 */
export function useLatestCallback<A extends unknown[], R>(callback: (...args: A) => R): (...args: A) => R {
  const latest = useRef(callback);
  useLayoutEffect(() => {
    latest.current = callback;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}
