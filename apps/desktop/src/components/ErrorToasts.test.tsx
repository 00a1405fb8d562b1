import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installCrashRecovery } from "../lib/system/crashRecovery";
import { initI18n } from "../lib/i18n";
import { ErrorToasts } from "./ErrorToasts";

function uncaught(message: string) {
  window.dispatchEvent(new ErrorEvent("error", { message, error: new Error(message) }));
}
function rejected(reason: unknown) {
  const event = new Event("unhandledrejection") as PromiseRejectionEvent;
  Object.defineProperty(event, "reason", { value: reason });
  window.dispatchEvent(event);
}
const shown = () => screen.queryAllByRole("alert").map((t) => t.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  installCrashRecovery();
});
afterEach(() => vi.useRealTimers());

beforeAll(async () => {
  await initI18n("de");
});

describe("error toasts", () => {
  it("keeps the last three, and 7 s after the last change removes the newest, then the next", () => {
    render(<ErrorToasts />);
    act(() => {
      for (const m of ["one", "two", "three", "four"]) uncaught(`toast ${m}`);
    });
    expect(shown()).toEqual([
      expect.stringContaining("toast two"),
      expect.stringContaining("toast three"),
      expect.stringContaining("toast four"),
    ]);
    expect(shown()[0]).toContain("Unerwarteter Fehler");
    act(() => vi.advanceTimersByTime(6_999));
    expect(shown()).toHaveLength(3);
    act(() => vi.advanceTimersByTime(1));
    expect(shown().map((t) => t?.includes("toast four"))).toEqual([false, false]);
    act(() => vi.advanceTimersByTime(7_000));
    expect(shown()).toEqual([expect.stringContaining("toast two")]);
  });

  it("titles rejections and closes a toast at once on its button", () => {
    render(<ErrorToasts />);
    act(() => rejected(undefined));
    expect(shown()[0]).toContain("Promise-Fehler");
    expect(shown()[0]).toContain("unknown error");
    act(() => screen.getByRole("button", { name: "Schließen" }).click());
    expect(shown()).toEqual([]);
  });

  it("tells, until closed, that the desktop shell reloaded the page because its process ended", async () => {
    window.__QUORVIN_RECOVERED__ = "crashed";
    vi.resetModules();
    const fresh = await import("./ErrorToasts");
    render(<fresh.ErrorToasts />);
    expect(shown()).toEqual([expect.stringContaining("Das Fenster wurde unerwartet beendet")]);
    expect(shown()[0]).toContain("Fenster neu geladen");
    // It stays while error toasts come and go, until it is closed.
    act(() => uncaught("toast five"));
    act(() => vi.advanceTimersByTime(60_000));
    expect(shown()).toEqual([expect.stringContaining("Fenster neu geladen")]);
    act(() => screen.getByRole("button", { name: "Schließen" }).click());
    expect(shown()).toEqual([]);
    delete window.__QUORVIN_RECOVERED__;
  });
});
