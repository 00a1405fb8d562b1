import { render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import type { ConversationMember } from "../../lib/conversations/conversations";
import { initI18n } from "../../lib/i18n";
import { TypingIndicator } from "./TypingIndicator";

const member = (userId: string, displayName: string | null): ConversationMember => ({
  userId,
  role: "member",
  accepted: true,
  profile: displayName === null ? null : { userId, username: userId, displayName, avatarUrl: null },
});
const members = [
  member("anna", "Anna"),
  member("ben", "Ben"),
  member("nameless", null),
  member("tricky", "\u202egnp.exe"),
];

beforeAll(async () => {
  await initI18n("en");
});

describe("the typing line", () => {
  it.each([
    // A name is set apart from the sentence, so that it cannot reorder it.
    { typing: ["anna"], text: "\u2068Anna\u2069 is typing…" },
    // Two typers are counted, not named.
    { typing: ["anna", "ben"], text: "2 people are typing…" },
    // Without a name to show, the count stands in, also for one typer.
    { typing: ["nameless"], text: "1 people are typing…" },
    { typing: ["stranger", "anna"], text: "\u2068Anna\u2069 is typing…" },
    { typing: ["tricky"], text: "\u2068⟨U+202E⟩gnp.exe\u2069 is typing…" },
  ])("$typing reads $text", ({ typing, text }) => {
    render(<TypingIndicator typingUserIds={typing} members={members} />);
    expect(screen.getByRole("status").textContent).toBe(text);
  });

  it("shows nothing while nobody types, keeping the line's place", () => {
    const { container } = render(<TypingIndicator typingUserIds={[]} members={members} />);
    expect(screen.queryByRole("status")).toBeNull();
    expect(container.textContent).toBe("");
    // The same box as while someone types, so the message list above it does not move.
    const idle = (container.firstElementChild as HTMLElement).className;
    const { container: typing } = render(<TypingIndicator typingUserIds={["anna"]} members={members} />);
    expect((typing.firstElementChild as HTMLElement).className).toContain(idle);
  });
});
