import type { ConversationSummary } from "../../lib/conversations/conversations";
import { Avatar } from "../ui/Avatar";
import { IconUsers } from "../ui/icons";
import { conversationTitle } from "./conversationListModel";

/** The peer's picture for a direct conversation, the group's for a group; else a letter or the users icon. */
export function ConversationAvatar({
  conversation,
  className = "h-10 w-10",
}: {
  conversation: ConversationSummary;
  className?: string;
}) {
  const url = conversation.type === "dm" ? (conversation.peer?.avatarUrl ?? null) : conversation.avatarUrl;
  if (!url && conversation.type === "group") {
    return (
      <div
        aria-hidden="true"
        className={`${className} flex shrink-0 items-center justify-center rounded-full bg-accent/15 text-accent`}
      >
        <IconUsers className="h-5 w-5" />
      </div>
    );
  }
  return <Avatar url={url} displayName={conversationTitle(conversation)} className={className} />;
}
