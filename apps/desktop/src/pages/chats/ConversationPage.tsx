import { useParams } from "react-router-dom";
import { ActiveCallBanner } from "../../components/call/ActiveCallBanner";
import { CallButton } from "../../components/call/CallButton";
import { CallView } from "../../components/call/CallView";
import { IncomingCallPanel } from "../../components/call/IncomingCallPanel";
import { ConversationHeader } from "../../components/conversations/ConversationHeader";
import { useConversationsContext } from "../../providers/ConversationsProvider";

// The conversation view: its header with the call buttons, the call sections, then the messages
// (which arrive with messaging).

export function ConversationPage() {
  const { id } = useParams();
  const { conversations } = useConversationsContext();
  const conversation = conversations.find((c) => c.id === id) ?? null;
  return (
    <div className="flex h-full min-h-0 flex-col">
      <ConversationHeader
        conversation={conversation}
        peerPresence={null}
        callActions={
          conversation ? (
            <>
              <CallButton conversationId={conversation.id} kind="audio" />
              <CallButton conversationId={conversation.id} kind="video" />
            </>
          ) : null
        }
      />
      {conversation ? (
        <>
          <ActiveCallBanner conversationId={conversation.id} />
          <IncomingCallPanel conversation={conversation} />
          <CallView conversation={conversation} />
        </>
      ) : null}
      <div className="flex-1" />
    </div>
  );
}
