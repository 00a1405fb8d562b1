import { fireEvent, render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../lib/i18n";
import { PollDialog } from "./PollDialog";

beforeAll(async () => {
  await initI18n("en");
});

function open(over: { sending?: boolean } = {}) {
  const onSubmit = vi.fn();
  render(
    <PollDialog open sending={over.sending ?? false} error={null} onClose={vi.fn()} onSubmit={onSubmit} />,
  );
  const type = (name: string, value: string) =>
    fireEvent.change(screen.getByRole("textbox", { name }), { target: { value } });
  const send = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
  return { onSubmit, type, send };
}

describe("the poll dialog", () => {
  it.each([
    { question: "", answers: ["a", "b"], ok: false },
    { question: "  ", answers: ["a", "b"], ok: false },
    { question: "Lunch?", answers: ["a", " "], ok: false },
    { question: "Lunch?", answers: ["a", "b"], ok: true },
  ])("question $question with $answers may submit: $ok", ({ question, answers, ok }) => {
    const { type, send, onSubmit } = open();
    type("Question", question);
    answers.forEach((answer, i) => type(`Answer ${i + 1}`, answer));
    expect(send().disabled).toBe(!ok);
    fireEvent.click(send());
    expect(onSubmit).toHaveBeenCalledTimes(ok ? 1 : 0);
  });

  it("holds two to ten answers", () => {
    open();
    const add = screen.getByRole("button", { name: "Add answer" }) as HTMLButtonElement;
    const removes = () => screen.getAllByRole("button", { name: "Remove answer" }) as HTMLButtonElement[];
    expect(removes().every((b) => b.disabled)).toBe(true);
    for (let i = 0; i < 8; i++) fireEvent.click(add);
    expect(removes()).toHaveLength(10);
    expect(add.disabled).toBe(true);
    fireEvent.click(removes()[0]!);
    expect(removes()).toHaveLength(9);
    expect(add.disabled).toBe(false);
  });

  it("does not submit while a poll is on its way", () => {
    const { type, send } = open({ sending: true });
    type("Question", "Lunch?");
    type("Answer 1", "a");
    type("Answer 2", "b");
    expect(send().disabled).toBe(true);
  });
});
