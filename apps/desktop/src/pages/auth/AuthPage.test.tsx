import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { i18next, initI18n } from "../../lib/i18n";
import { AuthContext, type AuthContextValue } from "../../providers/AuthProvider";
import { AuthPage } from "./AuthPage";

const auth = vi.hoisted(() => ({
  signInWithOtp: vi.fn(),
  verifyOtp: vi.fn(),
}));
vi.mock("../../lib/backend/supabaseClient", () => ({ supabaseClient: { auth } }));

const noop = async () => {};
function renderPage(session: AuthContextValue["session"] = null) {
  const value: AuthContextValue = {
    session,
    profile: null,
    device: null,
    ready: true,
    deviceLookupDone: false,
    refreshProfile: noop,
    refreshDevice: noop,
    setDevice: () => {},
    signOut: noop,
  };
  return render(
    <AuthContext.Provider value={value}>
      <MemoryRouter
        initialEntries={["/auth"]}
        future={{ v7_startTransition: true, v7_relativeSplatPath: true }}
      >
        <Routes>
          <Route path="/auth" element={<AuthPage />} />
          <Route path="/chats" element={<p>chats</p>} />
        </Routes>
      </MemoryRouter>
    </AuthContext.Provider>,
  );
}

const input = (id: string) => document.getElementById(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.change(input(id), { target: { value } });
const submit = async () => {
  await act(async () => {
    fireEvent.submit(input("email").form as HTMLFormElement);
  });
};

beforeAll(async () => {
  await initI18n("en");
});
beforeEach(async () => {
  auth.signInWithOtp.mockReset().mockResolvedValue({ data: {}, error: null });
  auth.verifyOtp.mockReset().mockResolvedValue({ data: {}, error: null });
  await i18next.changeLanguage("en");
});

describe("sign-in page", () => {
  it("signs up with the username trimmed, the display name as typed and the interface language", async () => {
    await i18next.changeLanguage("de");
    renderPage();
    type("email", "eva@example.com");
    type("username", " eva ");
    type("invite", "QRX-PLOMBA-742");
    expect(screen.getByText("Buchstaben, Ziffern oder Unterstrich · 3–32 Zeichen.").className).toContain(
      "rose",
    );
    await submit();
    expect(auth.signInWithOtp).toHaveBeenCalledWith({
      email: "eva@example.com",
      options: {
        emailRedirectTo: "http://127.0.0.1:5173/auth/callback",
        shouldCreateUser: true,
        data: { invite_code: "QRX-PLOMBA-742", username: "eva", display_name: " eva ", locale: "de" },
      },
    });
    expect(screen.getByRole("status").textContent).toContain("Magic Link an eva@example.com gesendet.");
  });

  it("logs in without creating a user, and keeps the code box when the mode changes", async () => {
    renderPage();
    fireEvent.click(screen.getByRole("tab", { name: "Log in" }));
    type("email", "eva@example.com");
    await submit();
    expect(auth.signInWithOtp).toHaveBeenCalledWith({
      email: "eva@example.com",
      options: { emailRedirectTo: "http://127.0.0.1:5173/auth/callback", shouldCreateUser: false },
    });
    fireEvent.click(screen.getByRole("tab", { name: "Sign up" }));
    expect(input("otp")).toBeTruthy();
    expect(screen.getByRole("status")).toBeTruthy();
  });

  it("verifies only six digits, for the address the code went to", async () => {
    renderPage();
    type("email", "first@example.com");
    await submit();
    type("email", "changed@example.com");
    const verify = screen.getByRole("button", { name: "Verify code" }) as HTMLButtonElement;
    type("otp", "12a345");
    expect(input("otp").value).toBe("12345");
    expect(verify.disabled).toBe(true);
    type("otp", "123456");
    expect(verify.disabled).toBe(false);
    await act(async () => verify.click());
    expect(auth.verifyOtp).toHaveBeenCalledWith({
      email: "first@example.com",
      token: "123456",
      type: "email",
    });
  });

  it.each([
    [
      "a coded backend error",
      { message: "ERR_INVITE_EXPIRED: the invite ran out", status: 400 },
      "This invite has expired.",
    ],
    [
      "a backend error without a code",
      new Error("Signups not allowed for otp"),
      "Signups not allowed for otp",
    ],
  ])("shows %s through the shared error rule", async (_n, error, text) => {
    auth.signInWithOtp.mockResolvedValue({ data: {}, error });
    renderPage();
    type("email", "eva@example.com");
    await submit();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(document.getElementById("otp")).toBeNull();
  });

  it("sends a signed-in user on to the chats", () => {
    renderPage({ user: { id: "u" } } as AuthContextValue["session"]);
    expect(screen.getByText("chats")).toBeTruthy();
  });
});
