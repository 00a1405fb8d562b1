import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../lib/i18n";
import type { Message } from "../../lib/messages/message";
import { AuthContext, type AuthContextValue } from "../../providers/AuthProvider";
import { MessageBubble, type MessageBubbleProps } from "./MessageBubble";

// The backend operations and the key store are the edge; the live update that follows a change is
// the list hook's business and proven in the browser suites.
vi.mock("../../lib/messages/messageCrypto", () => ({ editMessage: vi.fn(), softDeleteMessage: vi.fn() }));
vi.mock("../../lib/devices/devices", () => ({ loadDevicePrivateKey: vi.fn(async () => new Uint8Array(32)) }));
vi.mock("../../lib/secretStore", () => ({ secretStore: {} }));
vi.mock("../../lib/backend/supabaseClient", () => ({ supabaseClient: {} }));

const crypto = await import("../../lib/messages/messageCrypto");
const devices = await import("../../lib/devices/devices");

const now = Date.parse("2026-03-02T12:00:00.000Z");
const ago = (ms: number) => new Date(now - ms).toISOString();
const day = 86_400_000;

function message(over: Partial<Message> = {}): Message {
  return {
    id: "m1",
    conversationId: "c",
    senderId: "me",
    senderDeviceId: "dev",
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    createdAt: ago(60_000),
    plaintext: "hello @anna",
    ...over,
  };
}

const auth = { session: { user: { id: "me" } }, device: { id: "dev" } } as unknown as AuthContextValue;

function show(over: Partial<MessageBubbleProps> = {}) {
  const props: MessageBubbleProps = {
    message: message(),
    mine: true,
    groupedWithPrev: false,
    conversationId: "c",
    quoted: null,
    onJumpToMessage: vi.fn(),
    ...over,
  };
  return render(
    <AuthContext.Provider value={auth}>
      <MessageBubble {...props} />
    </AuthContext.Provider>,
  );
}

function menuItems(): string[] {
  fireEvent.contextMenu(document.querySelector("[data-message-id]")!);
  return screen.queryAllByRole("menuitem").map((item) => item.textContent ?? "");
}

beforeAll(async () => {
  await initI18n("de");
});
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  vi.setSystemTime(now);
  vi.mocked(crypto.editMessage).mockReset().mockResolvedValue(undefined);
  vi.mocked(crypto.softDeleteMessage).mockReset().mockResolvedValue(undefined);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("what the menu offers", () => {
  const file = {
    id: "f",
    storagePath: "c/f.bin",
    mimeType: "application/pdf",
    sizeBytes: 2048,
    keyB64: "",
    nonceB64: "",
  };
  it.each([
    [
      "an own message a millisecond inside 24 hours",
      { createdAt: ago(day - 1) },
      true,
      ["Antworten", "Text kopieren", "Bearbeiten", "Löschen"],
    ],
    [
      "an own message exactly 24 hours old",
      { createdAt: ago(day) },
      true,
      ["Antworten", "Text kopieren", "Löschen"],
    ],
    [
      "an own text with a file",
      { plaintext: JSON.stringify({ v: 1, text: "see", attachments: [file] }) },
      true,
      ["Antworten", "Text kopieren", "Löschen"],
    ],
    ["another user's message", { senderId: "anna" }, false, ["Antworten", "Text kopieren"]],
    [
      "an own message that cannot be decrypted",
      { plaintext: null },
      true,
      ["Antworten", "Bearbeiten", "Löschen"],
    ],
  ])("%s", (_name, over, mine, items) => {
    show({ message: message(over), mine, onReply: vi.fn() });
    expect(menuItems()).toEqual(items);
  });

  it.each([
    [
      "another user's file without text",
      { senderId: "anna", plaintext: JSON.stringify({ v: 1, text: "", attachments: [file] }) },
      false,
      false,
    ],
    ["another user's text", { senderId: "anna" }, false, true],
    ["an own message", {}, true, true],
  ])("the hover bar of %s, and whether it offers More", (_name, over, mine, more) => {
    show({ message: message(over), mine, onReply: vi.fn() });
    expect(screen.queryByRole("button", { name: "Antworten" })).toBeNull();
    fireEvent.mouseEnter(document.querySelector("[data-message-id]")!.parentElement!);
    expect(screen.getByRole("button", { name: "Antworten" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Mehr" }) !== null).toBe(more);
  });

  it("keeps the menu 8 px inside the window's bottom-right corner", () => {
    show();
    fireEvent.contextMenu(screen.getByText("hello"), {
      clientX: window.innerWidth - 2,
      clientY: window.innerHeight - 2,
    });
    const menu = screen.getByRole("menu");
    expect(menu.style.left).toBe(`${window.innerWidth - 232}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 280}px`);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("editing", () => {
  async function editTo(text: string) {
    fireEvent.contextMenu(screen.getByText("hello"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Bearbeiten" }));
    const box = screen.getByRole("textbox", { name: "Bearbeiten" });
    fireEvent.change(box, { target: { value: text } });
    fireEvent.keyDown(box, { key: "Enter" });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  }

  it("saves the new text with the device's key and leaves edit mode", async () => {
    show();
    await editTo("  hello again  ");
    expect(crypto.editMessage).toHaveBeenCalledWith(
      expect.objectContaining({
        messageId: "m1",
        conversationId: "c",
        newPlaintext: "hello again",
        senderDeviceId: "dev",
      }),
    );
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it.each([["hello @anna"], ["   "]])("saving %j sends nothing and leaves edit mode", async (text) => {
    show();
    await editTo(text);
    expect(crypto.editMessage).not.toHaveBeenCalled();
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("a self-destructing message stays self-destructing with its expiry", async () => {
    show({
      message: message({
        plaintext: '{"v":1,"type":"text","text":"hello","attachments":[],"expireMs":600000}',
      }),
    });
    await editTo("changed");
    expect(vi.mocked(crypto.editMessage).mock.calls[0]![0].newPlaintext).toBe(
      '{"v":1,"type":"text","text":"changed","attachments":[],"expireMs":600000}',
    );
  });

  it.each([
    [
      { code: "P0001", message: "ERR_EDIT_WINDOW_EXPIRED: messages can be edited for 24 hours" },
      "Das 24-Stunden-Bearbeitungsfenster ist abgelaufen.",
    ],
    [{ message: "ERR_SOMETHING_NEW" }, "Etwas ist schiefgelaufen."],
    [new Error("socket closed"), "socket closed"],
  ])("a refusal %j shows %j and stays in edit mode", async (refusal, shown) => {
    vi.mocked(crypto.editMessage).mockRejectedValue(refusal);
    show();
    await editTo("new text");
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(screen.getByRole("textbox")).toBeTruthy();
  });

  it("without the device key the edit fails with its own text", async () => {
    vi.mocked(devices.loadDevicePrivateKey).mockResolvedValueOnce(null);
    show();
    await editTo("new text");
    expect(screen.getByRole("alert").textContent).toBe("Der Schlüssel dieses Geräts ist nicht geladen.");
    expect(crypto.editMessage).not.toHaveBeenCalled();
  });
});

describe("what the bubble shows", () => {
  it("marks mentions, the edited state and the quote", () => {
    const onJump = vi.fn();
    show({
      message: message({ editedAt: ago(1000), replyToId: "q" }),
      quoted: { id: "q", senderName: "Anna", snippet: "old words", isAttachment: false, deleted: true },
      onJumpToMessage: onJump,
    });
    expect(screen.getByText("@anna").hasAttribute("data-mention")).toBe(true);
    expect(screen.getByText("· bearbeitet")).toBeTruthy();
    expect(screen.queryByText("old words")).toBeNull();
    fireEvent.click(screen.getByText("(gelöscht)"));
    expect(onJump).toHaveBeenCalledWith("q");
  });

  it("a deleted message shows only the deleted row", () => {
    show({ message: message({ deletedAt: ago(10) }) });
    expect(screen.getByText("(gelöscht)")).toBeTruthy();
    expect(document.querySelector("[data-message-id]")).toBeNull();
  });

  it.each([
    ["ended", true, 65, "Ausgehender Anruf1:05"],
    ["missed", true, 0, "Keine Antwort"],
    ["missed", false, 0, "Verpasster Anruf"],
    ["declined", false, 59, "Anruf abgelehnt59s"],
  ])("a %s call (mine %s, %d s) reads %j", (status, mine, durationSec, label) => {
    show({
      message: message({
        plaintext: JSON.stringify({ v: 1, type: "call_event", status, mediaKind: "audio", durationSec }),
      }),
      mine,
    });
    const card = document.querySelector("[data-call-event]")!;
    expect(card.textContent?.split("·")[0]).toBe(label);
  });
});

describe("self-destructing messages", () => {
  const ephemeral = (expireMs: number, createdAgo: number, over: Partial<Message> = {}) =>
    message({
      createdAt: ago(createdAgo),
      plaintext: JSON.stringify({ v: 1, type: "text", text: "secret", attachments: [], expireMs }),
      ...over,
    });

  it("count down each second and disappear at their time; the sender's client deletes them", async () => {
    show({ message: ephemeral(5000, 1500) });
    expect(screen.getByText("⏱ 4s")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(screen.getByText("⏱ 3s")).toBeTruthy();
    expect(crypto.softDeleteMessage).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2600);
    });
    expect(screen.getByText("(gelöscht)")).toBeTruthy();
    expect(crypto.softDeleteMessage).toHaveBeenCalledTimes(1);
  });

  it("received after its time, it shows as deleted at once and a recipient never deletes", async () => {
    show({ message: ephemeral(5000, 60_000, { senderId: "anna" }), mine: false });
    expect(screen.getByText("(gelöscht)")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(crypto.softDeleteMessage).not.toHaveBeenCalled();
  });

  it("the sender's deletion is tried again each second until it succeeds", async () => {
    vi.mocked(crypto.softDeleteMessage)
      .mockRejectedValueOnce(new Error("offline"))
      .mockRejectedValueOnce(new Error("offline"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    show({ message: ephemeral(5000, 60_000) });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(crypto.softDeleteMessage).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 5; i++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
    }
    expect(crypto.softDeleteMessage).toHaveBeenCalledTimes(3);
    expect(warn).toHaveBeenCalledWith("ephemeral auto-delete failed", expect.any(Error));
    warn.mockRestore();
  });

  it("a removed bubble deletes nothing", async () => {
    const view = show({ message: ephemeral(5000, 1000) });
    view.unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(crypto.softDeleteMessage).not.toHaveBeenCalled();
  });
});

describe("deleting and copying", () => {
  it("deletes without asking; a failure is only logged", async () => {
    vi.mocked(crypto.softDeleteMessage).mockRejectedValueOnce(new Error("no"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    show();
    fireEvent.contextMenu(screen.getByText("hello"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Löschen" }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(warn).toHaveBeenCalledWith("delete failed", expect.any(Error));
    expect(screen.getByText("hello")).toBeTruthy();
    warn.mockRestore();
  });

  it("copies a poll as its question and options", () => {
    const writeText = vi.fn(async () => undefined);
    Object.assign(navigator, { clipboard: { writeText } });
    show({
      message: message({
        plaintext: '{"v":1,"type":"poll","question":"Lunch?","options":[{"text":"Pizza"},{"text":"Soup"}]}',
      }),
      mine: false,
    });
    fireEvent.contextMenu(screen.getByText("Pizza"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Text kopieren" }));
    expect(writeText).toHaveBeenCalledWith("Lunch?\n- Pizza\n- Soup");
  });
});

describe("a poll's card", () => {
  const poll = JSON.stringify({
    v: 1,
    type: "poll",
    question: "Lunch?",
    options: [
      { id: "option-1", emoji: "1️⃣", text: "Pizza" },
      { id: "option-2", emoji: "2️⃣", text: "Soup" },
    ],
  });
  const reaction = (emoji: string, count: number, mine = false) => ({
    emoji,
    count,
    userIds: Array.from({ length: count }, (_, i) => `u${i}`),
    mine,
  });

  it.each([
    {
      votes: [reaction("1️⃣", 3), reaction("2️⃣", 1, true)],
      pizza: "3 · 75%",
      soup: "1 · 25%",
      total: "4 Stimmen",
    },
    { votes: [reaction("1️⃣", 1)], pizza: "1 · 100%", soup: "0 · 0%", total: "1 Stimme" },
    { votes: [], pizza: "0 · 0%", soup: "0 · 0%", total: "0 Stimmen" },
  ])(
    "tallies $total from the reactions, and keeps votes out of the chips",
    ({ votes, pizza, soup, total }) => {
      show({
        message: message({ plaintext: poll }),
        mine: false,
        reactions: [...votes, reaction("👍", 1)],
        onToggleReaction: vi.fn(),
        onVotePoll: vi.fn(),
      });
      const option = (name: string) => screen.getByRole("button", { name: new RegExp(name) });
      expect(option("Pizza").textContent).toContain(pizza);
      expect(option("Soup").textContent).toContain(soup);
      expect(option("Soup").getAttribute("aria-pressed")).toBe(
        String(votes.some((v) => v.emoji === "2️⃣" && v.mine)),
      );
      expect(screen.getByText(total)).toBeTruthy();
      // Only the thumbs-up is a chip: a vote is no reaction to show.
      expect(screen.queryAllByRole("button", { name: /^(1️⃣|2️⃣)/ })).toHaveLength(0);
      expect(screen.getByRole("button", { name: /👍\s*1/ })).toBeTruthy();
    },
  );

  it("votes with the option's emoji and all the poll's option emoji", () => {
    const onVotePoll = vi.fn();
    show({ message: message({ plaintext: poll }), mine: false, onVotePoll, onToggleReaction: vi.fn() });
    fireEvent.click(screen.getByRole("button", { name: /Soup/ }));
    expect(onVotePoll).toHaveBeenCalledWith("2️⃣", ["1️⃣", "2️⃣"]);
  });
});

describe("delivery marks", () => {
  it.each([
    { state: "sent" as const, label: "Gesendet", seen: false },
    { state: "delivered" as const, label: "Zugestellt", seen: false },
    { state: "read" as const, label: "Gelesen", seen: true },
  ])("an own message that is $state", ({ state, label, seen }) => {
    show({ deliveryState: state, showSeen: seen });
    expect(screen.getByRole("img", { name: label })).toBeTruthy();
    expect(screen.queryAllByText("Gelesen", { selector: "span:not([role])" })).toHaveLength(seen ? 1 : 0);
  });

  it("shows no ticks on others' messages", () => {
    show({ mine: false, deliveryState: "read", showSeen: true });
    expect(screen.queryByRole("img")).toBeNull();
  });
});
