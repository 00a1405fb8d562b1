import { describe, expect, it } from "vitest";
import { parseMessagePayload } from "./messages/payload";
import { buildPollPayload, canSubmitPoll, pollKeycaps, pollResults } from "./polls";
import type { ReactionSummary } from "./reactions";

const votes = (emoji: string, count: number, mine = false): ReactionSummary => ({
  emoji,
  count,
  userIds: Array.from({ length: count }, (_, i) => `u${i}`),
  mine,
});

describe("poll payloads", () => {
  it("numbers the non-empty answers with keycaps and trims them", () => {
    const text = buildPollPayload("  Lunch? ", ["  Ja ", "", "Nein"]);
    expect(JSON.parse(text)).toEqual({
      v: 1,
      type: "poll",
      question: "Lunch?",
      options: [
        { id: "option-1", emoji: "1\uFE0F\u20E3", text: "Ja" },
        { id: "option-2", emoji: "2\uFE0F\u20E3", text: "Nein" },
      ],
    });
    expect(parseMessagePayload(text)).toMatchObject({ kind: "poll", question: "Lunch?" });
  });

  it("keeps only the first ten answers, the tenth marked with the keycap ten", () => {
    const options = JSON.parse(
      buildPollPayload(
        "Q",
        Array.from({ length: 12 }, (_, i) => `a${i + 1}`),
      ),
    ).options;
    expect(options).toHaveLength(10);
    expect(options[9]).toEqual({ id: "option-10", emoji: "\u{1F51F}", text: "a10" });
    expect(pollKeycaps).toHaveLength(10);
  });

  it.each([
    ["  ", ["a", "b"], "poll question is required"],
    ["Q", ["a", "  "], "poll requires at least two options"],
  ])("refuses question %j with answers %j", (question, answers, message) => {
    expect(() => buildPollPayload(question, answers)).toThrow(message);
    expect(canSubmitPoll(question, answers)).toBe(false);
  });
});

describe("poll results", () => {
  const options = [
    { id: "option-1", emoji: pollKeycaps[0]!, text: "A" },
    { id: "option-2", emoji: pollKeycaps[1]!, text: "B" },
    { id: "option-3", emoji: pollKeycaps[2]!, text: "C" },
  ];

  it.each([
    ["three to one", [votes(pollKeycaps[0]!, 3, true), votes(pollKeycaps[1]!, 1)], 4, [75, 25, 0]],
    ["one vote", [votes(pollKeycaps[1]!, 1)], 1, [0, 100, 0]],
    ["no votes", [], 0, [0, 0, 0]],
    [
      "a third each, rounded separately",
      [votes(pollKeycaps[0]!, 1), votes(pollKeycaps[1]!, 1), votes(pollKeycaps[2]!, 1)],
      3,
      [33, 33, 33],
    ],
    ["a thumbs-up is no vote", [votes("👍", 5), votes(pollKeycaps[2]!, 2)], 2, [0, 0, 100]],
  ])("%s", (_, reactions, total, percents) => {
    const results = pollResults(options, reactions);
    expect(results.totalVotes).toBe(total);
    expect(results.options.map((o) => o.percent)).toEqual(percents);
  });

  it("tells which option is the user's", () => {
    const results = pollResults(options, [votes(pollKeycaps[0]!, 3, true), votes(pollKeycaps[1]!, 1)]);
    expect(results.options.map((o) => [o.count, o.mine])).toEqual([
      [3, true],
      [1, false],
      [0, false],
    ]);
  });
});
