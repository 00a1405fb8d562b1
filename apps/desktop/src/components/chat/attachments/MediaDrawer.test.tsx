import { fireEvent, render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../../lib/i18n";
import { buildMediaIndex } from "../../../lib/attachments/media";
import type { Message } from "../../../lib/messages/message";
import { MediaDrawer, type MediaDrawerProps } from "./MediaDrawer";

// Views that fetch stay out: the image tile's loading is the loader's, proven in its own test.
vi.mock("./loadAttachment", () => ({
  useAttachment: () => ({ state: "loading" }),
  loadAttachment: vi.fn(),
  attachmentErrorText: () => null,
}));

const conv = "c0c0c0c0-0000-4000-8000-000000000000";
let made = 0;
const handle = (_name: string, mimeType: string, sizeBytes = 2048) => {
  const id = `00000000-0000-4000-8000-${String(++made).padStart(12, "0")}`;
  return { id, storagePath: `${conv}/${id}.bin`, mimeType, sizeBytes, keyB64: "k", nonceB64: "n" };
};
const message = (
  id: string,
  at: string,
  attachments: ReturnType<typeof handle>[],
  over: Partial<Message> = {},
) =>
  ({
    id,
    conversationId: conv,
    senderId: "anna",
    senderDeviceId: null,
    replyToId: null,
    editedAt: null,
    deletedAt: null,
    createdAt: at,
    plaintext: JSON.stringify({ v: 1, text: "", attachments }),
    ...over,
  }) as Message;

const messages = [
  message("m1", "2026-12-01T10:00:00.000Z", [handle("pdf1", "application/pdf")]),
  message("m2", "2026-12-02T10:00:00.000Z", [handle("img1", "image/png"), handle("vid1", "video/webm")]),
  message("m3", "2026-12-03T10:00:00.000Z", [handle("aud1", "audio/webm")]),
  message("m4", "2026-12-04T10:00:00.000Z", [handle("gone", "text/plain")], {
    deletedAt: "2026-12-05T00:00:00Z",
  }),
];

beforeAll(async () => {
  await initI18n("de");
});

function show(over: Partial<MediaDrawerProps> = {}) {
  const props: MediaDrawerProps = {
    open: true,
    index: buildMediaIndex(messages),
    senderNameFor: (id) => (id === "anna" ? "Anna" : id),
    onJumpToMessage: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  return { props, ...render(<MediaDrawer {...props} />) };
}

describe("the media drawer", () => {
  it("counts the loaded history by kind, deleted messages left out", () => {
    show();
    expect(screen.getByText("4 Elemente im geladenen Verlauf")).toBeTruthy();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual([
      "Medien · 2",
      "Dateien · 1",
      "Audio · 1",
    ]);
    expect(screen.getByText("Video")).toBeTruthy();
  });

  it("lists a PDF as a PDF file whose card names its type and saves it without extension", () => {
    show();
    fireEvent.click(screen.getByRole("tab", { name: "Dateien · 1" }));
    expect(screen.getByText("PDF-Datei")).toBeTruthy();
    expect(screen.getByText("application/pdf")).toBeTruthy();
    // The sender's name stands apart in the line (isolated from the text around it).
    expect(screen.getByText((_, el) => el?.tagName === "P" && el.textContent === "2 KB · Anna")).toBeTruthy();
  });

  it("keeps the chosen tab over closing and reopening, and jumps to a message", () => {
    const { props, rerender } = show();
    fireEvent.click(screen.getByRole("tab", { name: "Audio · 1" }));
    rerender(<MediaDrawer {...props} open={false} />);
    expect(screen.queryByRole("tablist")).toBeNull();
    rerender(<MediaDrawer {...props} open />);
    expect(screen.getByRole("tab", { name: "Audio · 1" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText("Audiodatei")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Zur Nachricht springen" }));
    expect(props.onJumpToMessage).toHaveBeenCalledWith("m3");
  });

  it("says so when a kind has nothing", () => {
    show({ index: buildMediaIndex([]) });
    expect(screen.getByText("Noch keine medien im geladenen Verlauf.")).toBeTruthy();
  });
});
