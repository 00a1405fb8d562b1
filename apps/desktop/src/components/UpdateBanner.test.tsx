import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../lib/i18n";
import { UpdateBanner } from "./UpdateBanner";

// The shell's page bridge at the banner's edge: the check offers an update, the install fails
// with the shell's own words.
function offerUpdateThatFails(failure: string) {
  window.__QUORVIN__ = {
    os: "linux",
    invoke: async (cmd) => {
      if (cmd === "plugin:updater|check") {
        return { rid: 3, currentVersion: "1.0.0", version: "2.0.0", body: "Notes", rawJson: {} };
      }
      throw failure;
    },
    listen: () => () => undefined,
    transformCallback: () => 1,
    unregisterCallback: () => undefined,
    postMessage: () => undefined,
  };
}

beforeAll(async () => {
  await initI18n("de");
});
beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => undefined));
afterEach(() => {
  delete window.__QUORVIN__;
  vi.restoreAllMocks();
});

describe("a failed install on the update card", () => {
  it.each([
    ["signature verification failed: invalid signature", "Das Update konnte nicht installiert werden"],
    ["error sending request: connection refused", "Der Update-Server ist nicht erreichbar"],
  ])("%j reads in the user's language and offers the install again", async (failure, shown) => {
    offerUpdateThatFails(failure);
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByRole("button", { name: "Installieren & Neustarten" }));
    expect(await screen.findByText(new RegExp(shown))).toBeTruthy();
    expect(screen.queryByText(failure)).toBeNull();
    expect(console.warn).toHaveBeenCalledWith("installUpdate failed", failure);
    expect(screen.getByRole("button", { name: "Installieren & Neustarten" })).toHaveProperty(
      "disabled",
      false,
    );
  });
});
