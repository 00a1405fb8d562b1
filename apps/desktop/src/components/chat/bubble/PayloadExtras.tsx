import { useTranslation } from "react-i18next";
import type { ParsedPoll } from "../../../lib/messages/payload";
import { pollResults } from "../../../lib/messages/polls";
import type { ReactionSummary } from "./ReactionChips";
import { Revealed } from "../../ui/Revealed";

/**
 * A poll with its live tally. A click on an option casts, moves or withdraws the user's vote; in a
 * poll that allows several answers it adds or withdraws that option alone.
 */
export function PollCard({
  poll,
  reactions,
  mine,
  onVote,
}: {
  poll: ParsedPoll;
  reactions: readonly ReactionSummary[];
  mine: boolean;
  onVote?: (emoji: string) => void;
}) {
  const { t } = useTranslation("app");
  const multiple = poll.multiple === true;
  const results = pollResults(poll.options, reactions, multiple);
  return (
    <div className="w-72 max-w-full" data-poll="" data-poll-multiple={multiple ? "" : undefined}>
      <p className="font-semibold [overflow-wrap:anywhere]">
        {poll.question ? <Revealed text={poll.question} /> : t("bubble.poll_untitled")}
      </p>
      {multiple ? <p className="text-xs opacity-75">{t("poll_multi.multiple_hint")}</p> : null}
      <div className="mt-2 flex flex-col gap-1.5">
        {results.options.map((option, index) => (
          <button
            key={option.id}
            type="button"
            aria-pressed={option.mine}
            disabled={!onVote}
            onClick={() => onVote?.(option.emoji)}
            className={`relative overflow-hidden rounded-lg border px-2 py-1.5 text-left ${
              option.mine
                ? mine
                  ? "border-white/80 bg-white/25"
                  : "border-accent bg-accent/15"
                : mine
                  ? "border-white/30 bg-white/10"
                  : "border-line bg-surface-2"
            }`}
          >
            <span
              aria-hidden="true"
              className={`absolute inset-y-0 left-0 transition-all ${mine ? "bg-white/20" : "bg-accent/20"}`}
              style={{ width: `${option.percent}%` }}
            />
            <span className="relative flex items-center gap-2">
              <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded bg-black/15 text-xs">
                {index + 1}
              </span>
              <span className="min-w-0 flex-1 [overflow-wrap:anywhere]">
                <Revealed text={option.text} />
              </span>
              <span className="shrink-0 text-xs tabular-nums opacity-80" data-poll-result="">
                {t("bubble.poll_option_result", { count: option.count, percent: option.percent })}
              </span>
            </span>
          </button>
        ))}
      </div>
      <p className="mt-1.5 text-xs opacity-75" data-poll-total="">
        {multiple
          ? results.voters === 1
            ? t("poll_multi.voters_one")
            : t("poll_multi.voters", { count: results.voters })
          : results.totalVotes === 1
            ? t("bubble.poll_vote_one")
            : t("bubble.poll_votes", { count: results.totalVotes })}
      </p>
    </div>
  );
}
