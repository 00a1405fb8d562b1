import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { i18next, initI18n } from "../lib/i18n";
import { ErrorBoundary } from "./ErrorBoundary";
import { retryDelayMs, waitingTexts } from "./retryLadder";

beforeAll(async () => {
  await initI18n("de");
});

describe("retry ladder", () => {
  it.each([
    [0, 2000],
    [1, 4000],
    [2, 8000],
    [3, 15000],
    [4, 30000],
    [5, 30000],
    [50, 30000],
  ])("attempt %i waits %i ms", (attempt, ms) => expect(retryDelayMs(attempt)).toBe(ms));

  it.each([
    [0, 5, "Einen Moment bitte"],
    [1, 5, "Versuche erneut zu laden…"],
    [4, 5, "Versuche erneut zu laden…"],
    [5, 5, "Verbindungsprobleme…"],
    [2, 2, "Verbindungsprobleme…"],
  ])("attempt %i of %i is titled %s", (attempt, max, title) =>
    expect(i18next.t(`app:${waitingTexts(attempt, max).title}`)).toBe(title),
  );
});

// React reports caught render failures on the window too; keep them out of the test output.
const quiet = (event: ErrorEvent) => event.preventDefault();

describe("ErrorBoundary", () => {
  beforeEach(() => {
    window.addEventListener("error", quiet);
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    window.removeEventListener("error", quiet);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("retries a child that fails on every render after 2, 4, 8, 15, then every 30 s, escalating from the fifth retry", async () => {
    let renders = 0;
    function Broken(): never {
      renders++;
      throw new Error("render failed");
    }
    render(
      <ErrorBoundary scope="chats">
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("status").textContent).toContain("Einen Moment bitte");
    expect(console.error).toHaveBeenCalledWith(
      "[ErrorBoundary:chats] caught render error",
      expect.any(Error),
      expect.anything(),
    );

    const titles: string[] = [];
    for (const wait of [2000, 4000, 8000, 15000, 30000, 30000]) {
      const before = renders;
      await act(async () => vi.advanceTimersByTime(wait - 1));
      expect(renders).toBe(before);
      await act(async () => vi.advanceTimersByTime(1));
      expect(renders).toBeGreaterThan(before);
      titles.push(screen.getByRole("heading").textContent ?? "");
    }
    expect(titles).toEqual([
      "Versuche erneut zu laden…",
      "Versuche erneut zu laden…",
      "Versuche erneut zu laden…",
      "Versuche erneut zu laden…",
      "Verbindungsprobleme…",
      "Verbindungsprobleme…",
    ]);
    expect(screen.getByRole("status").textContent).toContain("Prüfe deine Internetverbindung.");
  });

  it("mounts the children afresh once they render again", async () => {
    let failing = true;
    function Flaky() {
      if (failing) throw new Error("not yet");
      return <p>recovered</p>;
    }
    render(
      <ErrorBoundary>
        <Flaky />
      </ErrorBoundary>,
    );
    expect(screen.queryByText("recovered")).toBeNull();
    failing = false;
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.getByText("recovered")).toBeTruthy();
  });

  it("cancels a pending retry on unmount", () => {
    function Broken(): never {
      throw new Error("x");
    }
    const { unmount } = render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
