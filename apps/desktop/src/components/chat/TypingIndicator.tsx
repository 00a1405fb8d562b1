import { useTranslation } from "react-i18next";
import type { ConversationMember } from "../../lib/conversations/conversations";
import { isolatedName } from "../../lib/ui/hiddenCharacters";

/** Who is typing in the open conversation: one name, or how many are typing. */
export function TypingIndicator({
  typingUserIds,
  members,
}: {
  typingUserIds: readonly string[];
  members: readonly ConversationMember[];
}) {
  const { t } = useTranslation("app");
  if (typingUserIds.length === 0) return null;
  const names = typingUserIds
    .map((id) => members.find((m) => m.userId === id)?.profile?.displayName)
    .filter((name): name is string => typeof name === "string" && name !== "");
  const text =
    names.length === 1
      ? t("bubble.typing_one", { name: isolatedName(names[0] ?? "") })
      : t("bubble.typing_many", { count: typingUserIds.length });
  return (
    <div role="status" data-typing="" className="flex items-center gap-2 px-5 pb-1 text-xs text-fg-muted">
      <span className="flex gap-0.5" aria-hidden="true">
        {[0, 150, 300].map((delay) => (
          <span
            key={delay}
            className="h-1.5 w-1.5 animate-pulse rounded-full bg-current"
            style={{ animationDelay: `${delay}ms` }}
          />
        ))}
      </span>
      <span>{text}</span>
    </div>
  );
}
