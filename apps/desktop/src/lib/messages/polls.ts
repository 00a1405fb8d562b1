import type { ReactionSummary } from "./reactions";
import { serializeMessagePayload, type PollOption } from "./payload";
import { pollMaxOptions, pollMinOptions } from "./payloadLimits";

// Polls are ordinary messages; a vote is the voter's reaction with the option's keycap emoji, so
// votes travel and update exactly like reactions.

/** The option marks in order: keycaps 1 to 9, then 10. */
export const pollKeycaps: readonly string[] = [
  ...Array.from({ length: 9 }, (_, i) => `${i + 1}\uFE0F\u20E3`),
  "\u{1F51F}",
];

export { pollAnswerMaxLength, pollMaxOptions, pollMinOptions, pollQuestionMaxLength } from "./payloadLimits";

export const pollQuestionRequired = "poll question is required";
export const pollTooFewOptions = "poll requires at least two options";

/** The payload text of a poll; throws when the question or the answers do not make one. */
export function buildPollPayload(
  question: string,
  answers: readonly string[],
  { multiple = false }: { multiple?: boolean } = {},
): string {
  const q = question.trim();
  if (q === "") throw new Error(pollQuestionRequired);
  const options: PollOption[] = answers
    .map((a) => a.trim())
    .filter((a) => a !== "")
    .slice(0, pollMaxOptions)
    .map((text, i) => ({ id: `option-${i + 1}`, emoji: pollKeycaps[i] as string, text }));
  if (options.length < pollMinOptions) throw new Error(pollTooFewOptions);
  return serializeMessagePayload({ v: 1, type: "poll", question: q, options, multiple });
}

/** Whether the dialog may submit: a question and at least two answers. */
export function canSubmitPoll(question: string, answers: readonly string[]): boolean {
  return question.trim() !== "" && answers.filter((a) => a.trim() !== "").length >= pollMinOptions;
}

export interface PollOptionResult extends PollOption {
  count: number;
  mine: boolean;
  percent: number;
}

export interface PollResults {
  totalVotes: number;
  /** Distinct users with at least one vote. */
  voters: number;
  options: PollOptionResult[];
}

/**
 * The tally of a poll from its message's reactions; reactions of other emoji are no votes. With
 * one vote per voter a percentage is of all votes; where voters pick several answers it is of
 * the voters, so each option says how many of them chose it.
 */
export function pollResults(
  options: readonly PollOption[],
  reactions: readonly ReactionSummary[],
  multiple = false,
): PollResults {
  const byEmoji = new Map(reactions.map((r) => [r.emoji, r]));
  const counted = options.map((o) => ({ option: o, reaction: byEmoji.get(o.emoji) }));
  const totalVotes = counted.reduce((sum, c) => sum + (c.reaction?.count ?? 0), 0);
  const voters = new Set(counted.flatMap((c) => c.reaction?.userIds ?? [])).size;
  const base = multiple ? voters : totalVotes;
  return {
    totalVotes,
    voters,
    options: counted.map(({ option, reaction }) => {
      const count = reaction?.count ?? 0;
      return {
        ...option,
        count,
        mine: reaction?.mine ?? false,
        percent: base > 0 ? Math.round((count / base) * 100) : 0,
      };
    }),
  };
}

/** The emoji of a poll's options: the bubble keeps these out of its reaction chips. */
export function pollOptionEmojis(options: readonly PollOption[]): string[] {
  return options.map((o) => o.emoji);
}
