import { useMemo, type ReactNode } from "react";
import { createProviderContext } from "./providerContext";

// Calls arrive with the call engine; until then the state stays idle.

export type CallState = { status: "idle" };

export interface CallContextValue {
  state: CallState;
}

const [CallContext, useCall] = createProviderContext<CallContextValue>("useCall", "CallProvider");
export { CallContext, useCall };

export function CallProvider({ children }: { children: ReactNode }) {
  const value = useMemo<CallContextValue>(() => ({ state: { status: "idle" } }), []);
  return <CallContext.Provider value={value}>{children}</CallContext.Provider>;
}
