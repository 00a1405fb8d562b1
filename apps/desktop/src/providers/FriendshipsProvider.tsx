import { useMemo, type ReactNode } from "react";
import { createProviderContext } from "./providerContext";

// Friendships arrive with the friends page; until then the list is empty.

export interface FriendshipsContextValue {
  friendships: readonly unknown[];
  loading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  acceptedCount: number;
  outgoingCount: number;
  incomingCount: number;
}

const [FriendshipsContext, useFriendshipsContext] = createProviderContext<FriendshipsContextValue>(
  "useFriendshipsContext",
  "FriendshipsProvider",
);
export { FriendshipsContext, useFriendshipsContext };

export function FriendshipsProvider({ children }: { children: ReactNode }) {
  const value = useMemo<FriendshipsContextValue>(
    () => ({
      friendships: [],
      loading: false,
      error: null,
      refresh: async () => {},
      acceptedCount: 0,
      outgoingCount: 0,
      incomingCount: 0,
    }),
    [],
  );
  return <FriendshipsContext.Provider value={value}>{children}</FriendshipsContext.Provider>;
}
