import { useMemo, type ReactNode } from "react";
import { createProviderContext } from "./providerContext";

// Conversations arrive with the chat list; until then there are none and nothing is unread.

export interface ConversationsContextValue {
  conversations: readonly unknown[];
  loading: boolean;
  error: string | null;
  unread: Readonly<Record<string, number>>;
  totalUnread: number;
  refresh: () => Promise<void>;
  markRead: (conversationId: string) => void;
  setActiveConversation: (conversationId: string | null) => void;
}

const [ConversationsContext, useConversationsContext] = createProviderContext<ConversationsContextValue>(
  "useConversationsContext",
  "ConversationsProvider",
);
export { ConversationsContext, useConversationsContext };

export function ConversationsProvider({ children }: { children: ReactNode }) {
  const value = useMemo<ConversationsContextValue>(
    () => ({
      conversations: [],
      loading: false,
      error: null,
      unread: {},
      totalUnread: 0,
      refresh: async () => {},
      markRead: () => {},
      setActiveConversation: () => {},
    }),
    [],
  );
  return <ConversationsContext.Provider value={value}>{children}</ConversationsContext.Provider>;
}
