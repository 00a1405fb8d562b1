import { act, fireEvent, render, screen } from "@testing-library/react";
import { createRef, useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../lib/i18n";
import type { MentionCandidate, MentionQuery } from "../../lib/messages/mentions";
import type { Message } from "../../lib/messages/message";
import { useAttachmentDraft } from "./attachments/useAttachmentDraft";
import { Composer } from "./Composer";

const members: MentionCandidate[] = [
  { userId: "me", username: "me", displayName: "Me" },
  ...Array.from({ length: 10 }, (_, i) => ({
    userId: `u${i}`,
    username: `anna${i}`,
    displayName: `Anna ${i}`,
  })),
  { userId: "b", username: "bert", displayName: "Bert" },
];

/** The composer with the page's state around it. */
function Harness({
  send,
  reply,
  onRender,
}: {
  send: (text: string, files: readonly File[], replyToId: string | null) => Promise<void>;
  reply?: Message;
  /** Called with every render of the page around the composer. */
  onRender?: () => void;
}) {
  onRender?.();
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [replyTo, setReplyTo] = useState<Message | null>(reply ?? null);
  const [mention, setMention] = useState<MentionQuery | null>(null);
  const draft = useAttachmentDraft(() => setError("Datei zu groß (max 10 MB)"));
  return (
    <Composer
      onTextChange={() => undefined}
      sending={sending}
      onSendingChange={setSending}
      error={error}
      onErrorChange={setError}
      replyTo={replyTo}
      onReplyToChange={setReplyTo}
      replyName="Anna"
      mention={mention}
      onMentionChange={setMention}
      members={members}
      userId="me"
      send={send}
      onSent={() => undefined}
      textareaRef={createRef<HTMLTextAreaElement>()}
      draft={draft}
    />
  );
}

function type(box: HTMLElement, value: string) {
  fireEvent.change(box, { target: { value, selectionStart: value.length } });
}

beforeAll(async () => {
  await initI18n("de");
});

describe("composer", () => {
  it("lists up to 8 members for '@an'; Enter inserts the mention and sends nothing", async () => {
    const send = vi.fn(async () => undefined);
    render(<Harness send={send} />);
    const box = screen.getByRole("textbox");
    type(box, "hi @an");
    expect(screen.getAllByRole("option")).toHaveLength(8);
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect((box as HTMLTextAreaElement).value).toBe("hi @anna1 ");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(send).not.toHaveBeenCalled();
  });

  it("an '@' inside a word opens no list, and Enter sends", async () => {
    const send = vi.fn(async () => undefined);
    render(<Harness send={send} />);
    const box = screen.getByRole("textbox");
    type(box, "mail@an");
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    expect(send).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter" });
    });
    expect(send).toHaveBeenCalledWith("mail@an", [], null);
    expect((box as HTMLTextAreaElement).value).toBe("");
  });

  it("a key and Enter render the composer alone: the message's request waits for no render of the page", async () => {
    let renders = 0;
    let rendersWhenSent = -1;
    const send = vi.fn(async () => {
      // The request leaves after the backend client's own steps, each a turn of the microtask queue.
      for (let i = 0; i < 20; i++) await Promise.resolve();
      rendersWhenSent = renders;
    });
    render(<Harness send={send} onRender={() => (renders += 1)} />);
    const box = screen.getByRole("textbox") as HTMLTextAreaElement;
    type(box, "hello");
    const before = renders;
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter" });
    });
    expect(send).toHaveBeenCalledWith("hello", [], null);
    expect(box.value).toBe("");
    expect(rendersWhenSent).toBe(before);
    expect(renders).toBe(before);
  });

  it("grows with its text, and Enter forces no layout: the emptied box takes its one-row height", async () => {
    // The hidden twin measures the text: one row is 36 px here, each line break another 20.
    let measured = 0;
    const scrollHeight = vi
      .spyOn(HTMLTextAreaElement.prototype, "scrollHeight", "get")
      .mockImplementation(function (this: HTMLTextAreaElement) {
        measured += 1;
        return 36 + 20 * (this.value.match(/\n/g)?.length ?? 0);
      });
    try {
      render(<Harness send={vi.fn(async () => undefined)} />);
      const box = screen.getByRole("textbox") as HTMLTextAreaElement;
      expect(box.style.height).toBe("36px");
      type(box, "one\ntwo\nthree");
      expect(box.style.height).toBe("76px");
      type(box, "x\n".repeat(20));
      expect(box.style.height).toBe("160px");
      const before = measured;
      await act(async () => {
        fireEvent.keyDown(box, { key: "Enter" });
      });
      expect(box.value).toBe("");
      expect(box.style.height).toBe("36px");
      expect(measured).toBe(before);
    } finally {
      scrollHeight.mockRestore();
    }
  });

  it("sends the reply target and clears the reply bar", async () => {
    const send = vi.fn(async () => undefined);
    const reply = { id: "r1", senderId: "anna", plaintext: "the question" } as Message;
    render(<Harness send={send} reply={reply} />);
    expect(screen.getByText("Antwort an Anna")).toBeTruthy();
    expect(screen.getByText("the question")).toBeTruthy();
    type(screen.getByRole("textbox"), "the answer");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Senden" }));
    });
    expect(send).toHaveBeenCalledWith("the answer", [], "r1");
    expect(screen.queryByText("Antwort an Anna")).toBeNull();
  });

  it("a failed send puts its text back before what was typed since, and shows the failure", async () => {
    let fail: (err: Error) => void = () => undefined;
    const send = vi.fn(
      () =>
        new Promise<void>((_resolve, reject) => {
          fail = reject;
        }),
    );
    render(<Harness send={send} />);
    const box = screen.getByRole("textbox") as HTMLTextAreaElement;
    type(box, "hello");
    fireEvent.keyDown(box, { key: "Enter" });
    expect(box.value).toBe("");
    type(box, "and more");
    await act(async () => fail(new Error("private key not loaded")));
    expect(screen.getByRole("alert").textContent).toBe("Der Schlüssel dieses Geräts ist nicht geladen.");
    expect(box.value).toBe("hello\nand more");
  });

  it("every Enter hands over what the box holds and empties it, while earlier sends are out", async () => {
    // Sends that never finish: the box takes the next text all the same.
    const send = vi.fn(() => new Promise<void>(() => undefined));
    render(<Harness send={send} />);
    const box = screen.getByRole("textbox") as HTMLTextAreaElement;
    for (const text of ["slow one", "slow two", "fast three"]) {
      type(box, text);
      fireEvent.keyDown(box, { key: "Enter" });
      expect(box.value).toBe("");
    }
    type(box, "still typing");
    expect(send.mock.calls.map((c) => (c as unknown[])[0])).toEqual(["slow one", "slow two", "fast three"]);
    expect(box.value).toBe("still typing");
    expect((screen.getByRole("button", { name: "Senden" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a text over the limit is not sent and stays in the box with the reason", () => {
    const send = vi.fn(async () => undefined);
    render(<Harness send={send} />);
    const box = screen.getByRole("textbox") as HTMLTextAreaElement;
    const long = "x".repeat(10_001);
    type(box, long);
    expect(screen.getByRole("alert").textContent).toBe(
      "10001 von höchstens 10000 Zeichen: kürze die Nachricht, um sie zu senden.",
    );
    expect((screen.getByRole("button", { name: "Senden" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(box, { key: "Enter" });
    expect(send).not.toHaveBeenCalled();
    expect(box.value).toBe(long);
    type(box, "x".repeat(10_000));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("the send button waits for text", () => {
    render(<Harness send={vi.fn()} />);
    const button = screen.getByRole("button", { name: "Senden" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    type(screen.getByRole("textbox"), "   ");
    expect(button.disabled).toBe(true);
  });
});

describe("creating a poll", () => {
  const fillPoll = () => {
    fireEvent.click(screen.getByRole("button", { name: "Umfrage erstellen" }));
    const dialog = screen.getByRole("dialog");
    const field = (name: string) => dialog.querySelector(`input[placeholder="${name}"]`)!;
    type(field("Worüber sollen wir abstimmen?") as HTMLElement, "Lunch?");
    type(field("Antwort 1") as HTMLElement, "Pizza");
    type(field("Antwort 2") as HTMLElement, "Soup");
    fireEvent.submit(dialog.querySelector("form")!);
  };

  it("sends the poll's payload as a reply and closes", async () => {
    const send = vi.fn(async () => undefined);
    const reply = { id: "r1", senderId: "b", plaintext: "hi" } as Message;
    render(<Harness send={send} reply={reply} />);
    fillPoll();
    await act(async () => undefined);
    expect(send).toHaveBeenCalledTimes(1);
    const [payload, files, replyToId] = send.mock.calls[0] as unknown as [string, File[], string];
    expect(JSON.parse(payload)).toMatchObject({
      type: "poll",
      question: "Lunch?",
      options: [{ text: "Pizza" }, { text: "Soup" }],
    });
    expect([files, replyToId]).toEqual([[], "r1"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    // The reply bar is done with once the poll answered it.
    expect(screen.queryByText("Antwort an Anna")).toBeNull();
  });

  it("stays open with the failure's text when sending fails", async () => {
    const send = vi.fn(async () => {
      throw new Error("");
    });
    render(<Harness send={send} />);
    fillPoll();
    await act(async () => undefined);
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Umfrage konnte nicht gesendet werden");
  });
});

describe("attaching files", () => {
  const fileOf = (name: string, size: number, type = "text/plain") =>
    new File([new Uint8Array(size)], name, { type });
  const choose = async (files: File[]) => {
    const input = document.querySelector<HTMLInputElement>("input[type=file]")!;
    await act(async () => {
      fireEvent.change(input, { target: { files } });
    });
  };
  const chipNames = () =>
    Array.from(document.querySelectorAll("[data-attachment-chips] li")).map((li) => li.textContent);

  it.each([
    ["six files keep the first four", Array.from({ length: 6 }, (_, i) => fileOf(`f${i}.txt`, 10)), 4, null],
    [
      "a file over 10 MB is skipped with its text, the others stay",
      [fileOf("ok.txt", 10), fileOf("big.txt", 10 * 1024 * 1024 + 1), fileOf("limit.txt", 10 * 1024 * 1024)],
      2,
      "Datei zu groß (max 10 MB)",
    ],
  ])("%s", async (_name, files, kept, error) => {
    render(<Harness send={vi.fn()} />);
    await choose(files);
    expect(chipNames()).toHaveLength(kept);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(error);
  });

  it("sends chosen files without text, with progress, and clears them", async () => {
    let report:
      ((p: { done: number; total: number; sentBytes: number; totalBytes: number }) => void) | undefined;
    let finish = () => undefined as void;
    const send = vi.fn(
      (_text: string, _files: readonly File[], _reply: string | null, onProgress?: typeof report) =>
        new Promise<void>((resolve) => {
          report = onProgress;
          finish = resolve;
        }),
    );
    render(<Harness send={send} />);
    const button = screen.getByRole("button", { name: "Senden" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    const file = fileOf("notes.txt", 2048);
    await choose([file]);
    expect(chipNames()[0]).toContain("notes.txt");
    expect(chipNames()[0]).toContain("2 KB");
    expect(button.disabled).toBe(false);
    await act(async () => {
      fireEvent.click(button);
    });
    expect(send.mock.calls[0]?.slice(0, 3)).toEqual(["", [file], null]);
    act(() => report?.({ done: 0, total: 1, sentBytes: 0, totalBytes: 2048 }));
    expect(screen.getByText("Lade Datei 1 von 1 hoch…")).toBeTruthy();
    await act(async () => finish());
    expect(chipNames()).toHaveLength(0);
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("a pasted image becomes an attachment; pasted text stays text", async () => {
    render(<Harness send={vi.fn()} />);
    const box = screen.getByRole("textbox");
    const image = fileOf("shot.png", 10, "image/png");
    await act(async () => {
      fireEvent.paste(box, { clipboardData: { files: [image, fileOf("doc.txt", 5)] } });
    });
    expect(screen.getAllByRole("img", { name: "shot.png" })).toHaveLength(1);
    expect(chipNames()).toHaveLength(1);
    const textPaste = fireEvent.paste(box, { clipboardData: { files: [] } });
    expect(textPaste).toBe(true);
  });
});
