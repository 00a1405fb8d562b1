import { useTranslation } from "react-i18next";
import type { ConversationMember } from "../../lib/conversations/conversations";
import { isolatedName } from "../../lib/ui/hiddenCharacters";

// One line of the small text and the space below it.
const lineBox = "h-5 shrink-0 pb-1";

/** Who is typing in the open conversation: one name, or how many are typing. */
export function TypingIndicator({
  typingUserIds,
  members,
}: {
  typingUserIds: readonly string[];
  members: readonly ConversationMember[];
}) {
  const { t } = useTranslation("app");
  // The line keeps its place while nobody types: coming and going, it would move the whole
  // message list each time, a layout of every bubble, which is what a message arriving just after
  // its writer's stop signal would wait for.
  if (typingUserIds.length === 0) return <div aria-hidden="true" className={lineBox} />;
  const names = typingUserIds
    .map((id) => members.find((m) => m.userId === id)?.profile?.displayName)
    .filter((name): name is string => typeof name === "string" && name !== "");
  const text =
    names.length === 1
      ? t("bubble.typing_one", { name: isolatedName(names[0] ?? "") })
      : t("bubble.typing_many", { count: typingUserIds.length });
  return (
    <div
      role="status"
      data-typing=""
      className={`${lineBox} flex items-center gap-2 px-5 text-xs text-fg-muted`}
    >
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
