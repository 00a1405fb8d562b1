import { useTranslation } from "react-i18next";
import type { MentionCandidate } from "../../lib/messages/mentions";
import { Avatar } from "../ui/Avatar";

export interface MentionPickerProps {
  candidates: readonly MentionCandidate[];
  activeIndex: number;
  onPick: (member: MentionCandidate) => void;
  onHover: (index: number) => void;
}

/** The group members matching the "@" being typed; the composer moves the highlight by keys. */
export function MentionPicker({ candidates, activeIndex, onPick, onHover }: MentionPickerProps) {
  const { t } = useTranslation("app");
  if (candidates.length === 0) return null;
  return (
    <ul
      role="listbox"
      aria-label={t("composer.members")}
      className="absolute bottom-full left-0 z-20 mb-2 w-72 overflow-hidden rounded-xl border border-line bg-surface-3 p-1 shadow-xl"
    >
      {candidates.map((member, index) => {
        const name = member.displayName || member.username || "?";
        return (
          <li
            key={member.userId}
            role="option"
            aria-selected={index === activeIndex}
            onMouseEnter={() => onHover(index)}
            // The press must not take the focus out of the text box.
            onMouseDown={(event) => {
              event.preventDefault();
              onPick(member);
            }}
            className={`flex cursor-pointer items-center gap-2.5 rounded-lg px-2 py-1.5 ${
              index === activeIndex ? "bg-accent/15" : ""
            }`}
          >
            <Avatar url={member.avatarUrl ?? null} displayName={name} className="h-7 w-7 text-xs" />
            <span className="min-w-0 flex-1 truncate text-sm">{name}</span>
            {member.username ? <span className="text-xs text-fg-muted">@{member.username}</span> : null}
          </li>
        );
      })}
    </ul>
  );
}
