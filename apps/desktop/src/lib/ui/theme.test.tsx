import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider, useTheme } from "../../providers/ThemeProvider";
import { initialTheme, themeStorageKey } from "./theme";

// The entry page's inline script, run as the browser runs it before the first paint.
const entryPage = readFileSync(resolve(__dirname, "../../../index.html"), "utf8");
const prePaintScript = /<script>([\s\S]*?)<\/script>/.exec(entryPage)?.[1] ?? "";

function setSystemDark(dark: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: dark && query === "(prefers-color-scheme: dark)",
    media: query,
  })) as unknown as typeof window.matchMedia;
}

function setStored(value: string | null | "unavailable") {
  vi.restoreAllMocks();
  window.localStorage.clear();
  if (value === "unavailable") {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
  } else if (value !== null) {
    window.localStorage.setItem(themeStorageKey, value);
  }
}

const cases = [
  { stored: "light", systemDark: true, dark: false },
  { stored: null, systemDark: true, dark: true },
  { stored: null, systemDark: false, dark: false },
  { stored: "dark", systemDark: false, dark: true },
  { stored: "DARK", systemDark: true, dark: true },
  { stored: "DARK", systemDark: false, dark: false },
  { stored: "unavailable", systemDark: true, dark: false },
] as const;

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  document.documentElement.className = "";
});

describe("theme before the first paint", () => {
  it("finds the inline script in the entry page ahead of the main module", () => {
    expect(prePaintScript).toContain(themeStorageKey);
    expect(entryPage.indexOf(prePaintScript)).toBeLessThan(entryPage.indexOf('type="module"'));
  });

  it.each(cases)("stored $stored, system dark $systemDark → dark $dark", ({ stored, systemDark, dark }) => {
    setStored(stored);
    setSystemDark(systemDark);
    document.documentElement.className = "";
    new Function(prePaintScript)();
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
  });

  it.each(cases.filter((c) => c.stored !== "unavailable"))(
    "the provider's initial theme agrees (stored $stored, system dark $systemDark)",
    ({ stored, systemDark, dark }) => {
      setStored(stored);
      setSystemDark(systemDark);
      expect(initialTheme()).toBe(dark ? "dark" : "light");
    },
  );

  it("with storage unavailable the provider follows the system", () => {
    setStored("unavailable");
    setSystemDark(true);
    expect(initialTheme()).toBe("dark");
  });
});

function ThemeButton() {
  const { theme, toggle } = useTheme();
  return (
    <button type="button" onClick={toggle}>
      {theme}
    </button>
  );
}

describe("ThemeProvider", () => {
  it("writes nothing for a system theme, and toggling twice restores the theme with the entry now present", () => {
    setStored(null);
    setSystemDark(true);
    render(
      <ThemeProvider>
        <ThemeButton />
      </ThemeProvider>,
    );
    const button = screen.getByRole("button");
    expect(button.textContent).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(window.localStorage.getItem(themeStorageKey)).toBeNull();
    act(() => button.click());
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(window.localStorage.getItem(themeStorageKey)).toBe("light");
    act(() => button.click());
    expect(button.textContent).toBe("dark");
    expect(window.localStorage.getItem(themeStorageKey)).toBe("dark");
  });

  it("leaves an unknown stored entry alone until the user chooses", () => {
    setStored("blue");
    setSystemDark(false);
    render(
      <ThemeProvider>
        <ThemeButton />
      </ThemeProvider>,
    );
    expect(screen.getByRole("button").textContent).toBe("light");
    expect(window.localStorage.getItem(themeStorageKey)).toBe("blue");
  });

  it("still toggles the class without storage", () => {
    setStored("unavailable");
    setSystemDark(false);
    render(
      <ThemeProvider>
        <ThemeButton />
      </ThemeProvider>,
    );
    act(() => screen.getByRole("button").click());
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });
});
