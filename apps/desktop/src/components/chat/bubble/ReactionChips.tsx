import { Revealed } from "../../ui/Revealed";

/** One emoji's reactions on a message. */
export interface ReactionSummary {
  emoji: string;
  count: number;
  userIds: string[];
  /** The user's own reaction is among them. */
  mine: boolean;
}

export interface ReactionChipsProps {
  reactions: readonly ReactionSummary[];
  mine: boolean;
  onToggle: (emoji: string) => void;
}

/** The reactions under a bubble; a chip pops when it appears and when its count changes. */
export function ReactionChips({ reactions, mine, onToggle }: ReactionChipsProps) {
  if (reactions.length === 0) return null;
  return (
    <div className={`mt-1 flex flex-wrap gap-1 ${mine ? "justify-end" : "justify-start"}`}>
      {reactions.map((reaction) => (
        <button
          // A new key per count restarts the pop animation.
          key={`${reaction.emoji}:${reaction.count}`}
          type="button"
          aria-pressed={reaction.mine}
          onClick={() => onToggle(reaction.emoji)}
          className={`animate-reaction-pop flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs ${
            reaction.mine ? "border-accent bg-accent/15 text-accent" : "border-line bg-surface-3"
          }`}
        >
          <span className="font-emoji max-w-[10rem] truncate">
            <Revealed text={reaction.emoji} name />
          </span>
          <span className="tabular-nums">{reaction.count}</span>
        </button>
      ))}
    </div>
  );
}
