import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.remove();
  shell = null;
  vi.resetModules();
});

async function load() {
  return import("./windowFocus");
}

describe("window focus", () => {
  it("in a browser follows focus and blur, telling listeners only of real changes", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const focus = await load();
    const seen: boolean[] = [];
    focus.onWindowFocusChange((f) => seen.push(f));
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    expect(seen).toEqual([false, true]);
    expect(focus.isWindowFocused()).toBe(true);
  });

  it("in the shell starts from the window's answer without telling anyone, then follows its events", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    shell = installFakeShell();
    shell.handlers["plugin:window|is_focused"] = () => false;
    const focus = await load();
    const seen: boolean[] = [];
    focus.onWindowFocusChange((f) => seen.push(f));
    await vi.waitFor(() => expect(focus.isWindowFocused()).toBe(false));
    shell.emit(focus.windowFocusEvent, true);
    shell.emit(focus.windowFocusEvent, true);
    expect(seen).toEqual([true]);
  });

  it("keeps calling the other listeners when one throws", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const focus = await load();
    const seen: boolean[] = [];
    focus.onWindowFocusChange(() => {
      throw new Error("broken");
    });
    focus.onWindowFocusChange((f) => seen.push(f));
    window.dispatchEvent(new Event("blur"));
    expect(seen).toEqual([false]);
    expect(console.warn).toHaveBeenCalledWith("windowFocus listener threw", expect.any(Error));
  });
});
