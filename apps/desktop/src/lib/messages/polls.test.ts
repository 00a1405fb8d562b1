import { describe, expect, it } from "vitest";
import { parseMessagePayload } from "./payload";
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

describe("multiple-choice polls", () => {
  const options = [
    { id: "option-1", emoji: pollKeycaps[0]!, text: "A" },
    { id: "option-2", emoji: pollKeycaps[1]!, text: "B" },
  ];
  const by = (emoji: string, userIds: string[], mine = false): ReactionSummary => ({
    emoji,
    count: userIds.length,
    userIds,
    mine,
  });

  it("marks the payload and reads the mark back; a single-choice poll carries none", () => {
    const multi = buildPollPayload("Q", ["a", "b"], { multiple: true });
    expect(JSON.parse(multi).multiple).toBe(true);
    expect(parseMessagePayload(multi)).toMatchObject({ kind: "poll", multiple: true });
    const single = buildPollPayload("Q", ["a", "b"]);
    expect("multiple" in JSON.parse(single)).toBe(false);
    expect(parseMessagePayload(single)).not.toHaveProperty("multiple");
    // Anything but true from a peer reads as single choice.
    const odd = JSON.stringify({ ...JSON.parse(single), multiple: "yes" });
    expect(parseMessagePayload(odd)).not.toHaveProperty("multiple");
  });

  it.each([
    // Both voters chose A, one of them also B: A is 100 % of the voters, B 50 %.
    ["overlapping votes", [by(pollKeycaps[0]!, ["u1", "u2"]), by(pollKeycaps[1]!, ["u1"])], 2, 3, [100, 50]],
    ["one voter on both", [by(pollKeycaps[0]!, ["u1"]), by(pollKeycaps[1]!, ["u1"])], 1, 2, [100, 100]],
    ["no votes", [], 0, 0, [0, 0]],
    ["a thumbs-up makes no voter", [by("👍", ["u3"]), by(pollKeycaps[1]!, ["u1"])], 1, 1, [0, 100]],
  ])("%s: percentages are of the voters", (_, reactions, voters, total, percents) => {
    const results = pollResults(options, reactions, true);
    expect(results.voters).toBe(voters);
    expect(results.totalVotes).toBe(total);
    expect(results.options.map((o) => o.percent)).toEqual(percents);
  });

  it("a single-choice tally of the same votes divides by the votes", () => {
    const reactions = [by(pollKeycaps[0]!, ["u1", "u2"]), by(pollKeycaps[1]!, ["u1"])];
    expect(pollResults(options, reactions).options.map((o) => o.percent)).toEqual([67, 33]);
  });
});
