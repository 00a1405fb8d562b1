import { renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Message } from "../lib/messages/message";
import { useReceiptMarks } from "./useReceiptMarks";

// The two marking calls are the edge; that the backend hides a read mark is the browser suite's.
vi.mock("../lib/backend/supabaseClient", () => ({ supabaseClient: {} }));
vi.mock("../lib/messages/receipts", () => ({ markDelivered: vi.fn(), markMessagesRead: vi.fn() }));
const receipts = await import("../lib/messages/receipts");

const msg = (id: string, senderId: string) => ({ id, senderId }) as Message;
const delivered = () => vi.mocked(receipts.markDelivered).mock.calls.map((c) => c[1]);
const read = () => vi.mocked(receipts.markMessagesRead).mock.calls.map((c) => c[1]);

beforeEach(() => {
  vi.mocked(receipts.markDelivered).mockReset().mockResolvedValue(undefined);
  vi.mocked(receipts.markMessagesRead).mockReset().mockResolvedValue(undefined);
});

describe("marking others' messages", () => {
  it("marks each delivered and read once, after the frame that draws it; never own ones", async () => {
    const { rerender } = renderHook(({ list }) => useReceiptMarks(list, "me"), {
      initialProps: { list: [msg("a", "peer"), msg("mine", "me")] },
    });
    // Not in the render's own task: the frame showing the message comes first.
    expect(delivered()).toEqual([]);
    await waitFor(() => expect(read()).toEqual([["a"]]));
    rerender({ list: [msg("a", "peer"), msg("mine", "me"), msg("b", "peer")] });
    await waitFor(() => expect(read()).toEqual([["a"], ["b"]]));
    expect(delivered()).toEqual([["a"], ["b"]]);
  });

  it("leaves none out when the list changes again before the marks go", async () => {
    const { rerender } = renderHook(({ list }) => useReceiptMarks(list, "me"), {
      initialProps: { list: [msg("a", "peer")] },
    });
    rerender({ list: [msg("a", "peer"), msg("b", "peer")] });
    await waitFor(() => expect(delivered()).toEqual([["a", "b"]]));
    expect(read()).toEqual([["a", "b"]]);
  });

  it("logs a failed delivered mark and does not retry it; a failed read mark goes again", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.mocked(receipts.markDelivered).mockRejectedValue(new Error("down"));
    vi.mocked(receipts.markMessagesRead).mockRejectedValueOnce(new Error("down"));
    const { rerender } = renderHook(({ list }) => useReceiptMarks(list, "me"), {
      initialProps: { list: [msg("a", "peer")] },
    });
    await waitFor(() => expect(warn).toHaveBeenCalledWith("markDelivered failed", expect.any(Error)));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("markMessagesRead failed", expect.any(Error)));
    rerender({ list: [msg("a", "peer"), msg("b", "peer")] });
    await waitFor(() => expect(read()).toEqual([["a"], ["a", "b"]]));
    expect(delivered()).toEqual([["a"], ["b"]]);
    warn.mockRestore();
  });
});
