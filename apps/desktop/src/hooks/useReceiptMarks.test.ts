import { renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Message } from "../lib/messages/message";
import { useReceiptMarks } from "./useReceiptMarks";

// The two marking calls are the edge; that the backend hides a read mark is the browser suite's.
vi.mock("../lib/backend/supabaseClient", () => ({ supabaseClient: {} }));
vi.mock("../lib/messages/receipts", () => ({ markDelivered: vi.fn(), markMessagesRead: vi.fn() }));
const receipts = await import("../lib/messages/receipts");

const msg = (id: string, senderId: string) => ({ id, senderId }) as Message;

beforeEach(() => {
  vi.mocked(receipts.markDelivered).mockReset().mockResolvedValue(undefined);
  vi.mocked(receipts.markMessagesRead).mockReset().mockResolvedValue(undefined);
});

describe("marking others' messages", () => {
  it("marks each delivered once and all read again when the list changes; never own ones", () => {
    const { rerender } = renderHook(({ list }) => useReceiptMarks(list, "me"), {
      initialProps: { list: [msg("a", "peer"), msg("mine", "me")] },
    });
    rerender({ list: [msg("a", "peer"), msg("mine", "me"), msg("b", "peer")] });
    expect(vi.mocked(receipts.markDelivered).mock.calls.map((c) => c[1])).toEqual([["a"], ["b"]]);
    expect(vi.mocked(receipts.markMessagesRead).mock.calls.map((c) => c[1])).toEqual([["a"], ["a", "b"]]);
  });

  it("logs a failed mark and does not retry it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.mocked(receipts.markDelivered).mockRejectedValue(new Error("down"));
    const { rerender } = renderHook(({ list }) => useReceiptMarks(list, "me"), {
      initialProps: { list: [msg("a", "peer")] },
    });
    await waitFor(() => expect(warn).toHaveBeenCalledWith("markDelivered failed", expect.any(Error)));
    rerender({ list: [msg("a", "peer"), msg("b", "peer")] });
    expect(vi.mocked(receipts.markDelivered).mock.calls.map((c) => c[1])).toEqual([["a"], ["b"]]);
    warn.mockRestore();
  });
});
