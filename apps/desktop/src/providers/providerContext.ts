import { createContext, useContext, type Context } from "react";

/** A context whose hook fails outside its provider, naming both. */
export function createProviderContext<T>(
  hookName: string,
  providerName: string,
): [Context<T | null>, () => T] {
  const context = createContext<T | null>(null);
  function useProvided(): T {
    const value = useContext(context);
    if (value === null) throw new Error(`${hookName} must be used inside <${providerName}>`);
    return value;
  }
  return [context, useProvided];
}
