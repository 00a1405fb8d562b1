import { useCallback, useEffect, useMemo, useState } from "react";
import { Outlet, useParams } from "react-router-dom";
import { ConversationSidebar } from "../../components/conversations/ConversationSidebar";
import { conversationViews } from "../../components/conversations/conversationListModel";
import { CreateGroupDialog } from "../../components/conversations/CreateGroupDialog";
import { acceptDm } from "../../lib/conversations/conversations";
import { warmDecryptWorker } from "../../lib/messages/decryptWorkerClient";
import { extractErrorCode } from "../../lib/i18n/errors";
import { supabaseClient } from "../../lib/backend/supabaseClient";
import { useConversationsContext } from "../../providers/ConversationsProvider";

/** The chats area: the conversation column on the left, the prompt or the open conversation on the right. */
export function ChatsLayout() {
  const { id } = useParams();
  const { conversations, unread, loading, error, refresh } = useConversationsContext();
  const [createOpen, setCreateOpen] = useState(false);
  // The decrypt worker's libsodium loads while the user picks a conversation.
  useEffect(() => warmDecryptWorker(), []);
  const [query, setQuery] = useState("");
  const [showArchived, setShowArchived] = useState(false);

  const views = useMemo(
    () => conversationViews(conversations, query, unread),
    [conversations, query, unread],
  );

  const onAccept = useCallback(
    (conversationId: string) => {
      acceptDm(supabaseClient, conversationId)
        .then(() => refresh())
        .catch((err: unknown) => console.error("acceptDm failed", extractErrorCode(err) ?? err));
    },
    [refresh],
  );

  return (
    <div className="flex h-full">
      <ConversationSidebar
        items={showArchived ? views.archived : views.active}
        loading={loading}
        error={error}
        activeId={id ?? null}
        unread={unread}
        query={query}
        onQueryChange={setQuery}
        onAccept={onAccept}
        onNewGroup={() => setCreateOpen(true)}
        showArchived={showArchived}
        onToggleArchived={() => setShowArchived((v) => !v)}
        archivedUnread={views.archivedUnread}
        activeCount={views.active.length}
        archivedCount={views.archived.length}
      />
      <section className="flex min-w-0 flex-1 flex-col">
        <Outlet />
      </section>
      <CreateGroupDialog open={createOpen} onClose={() => setCreateOpen(false)} />
    </div>
  );
}
