import type { ReactionSummary } from "./reactions";
import { serializeMessagePayload, type PollOption } from "./messages/payload";

// Polls are ordinary messages; a vote is the voter's reaction with the option's keycap emoji, so
// votes travel and update exactly like reactions.

/** The option marks in order: keycaps 1 to 9, then 10. */
export const pollKeycaps: readonly string[] = [
  ...Array.from({ length: 9 }, (_, i) => `${i + 1}\uFE0F\u20E3`),
  "\u{1F51F}",
];

export const pollQuestionMaxLength = 140;
export const pollAnswerMaxLength = 80;
export const pollMinOptions = 2;
export const pollMaxOptions = 10;

export const pollQuestionRequired = "poll question is required";
export const pollTooFewOptions = "poll requires at least two options";

/** The payload text of a poll; throws when the question or the answers do not make one. */
export function buildPollPayload(question: string, answers: readonly string[]): string {
  const q = question.trim();
  if (q === "") throw new Error(pollQuestionRequired);
  const options: PollOption[] = answers
    .map((a) => a.trim())
    .filter((a) => a !== "")
    .slice(0, pollMaxOptions)
    .map((text, i) => ({ id: `option-${i + 1}`, emoji: pollKeycaps[i] as string, text }));
  if (options.length < pollMinOptions) throw new Error(pollTooFewOptions);
  return serializeMessagePayload({ v: 1, type: "poll", question: q, options });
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
  options: PollOptionResult[];
}

/** The tally of a poll from its message's reactions; reactions of other emoji are no votes. */
export function pollResults(
  options: readonly PollOption[],
  reactions: readonly ReactionSummary[],
): PollResults {
  const byEmoji = new Map(reactions.map((r) => [r.emoji, r]));
  const counted = options.map((o) => ({ option: o, reaction: byEmoji.get(o.emoji) }));
  const totalVotes = counted.reduce((sum, c) => sum + (c.reaction?.count ?? 0), 0);
  return {
    totalVotes,
    options: counted.map(({ option, reaction }) => {
      const count = reaction?.count ?? 0;
      return {
        ...option,
        count,
        mine: reaction?.mine ?? false,
        percent: totalVotes > 0 ? Math.round((count / totalVotes) * 100) : 0,
      };
    }),
  };
}

/** The emoji of a poll's options: the bubble keeps these out of its reaction chips. */
export function pollOptionEmojis(options: readonly PollOption[]): string[] {
  return options.map((o) => o.emoji);
}
