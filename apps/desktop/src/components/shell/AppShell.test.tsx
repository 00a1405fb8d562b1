import { render } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../lib/i18n";
import { AuthContext, type AuthContextValue } from "../../providers/AuthProvider";
import { ConversationsProvider } from "../../providers/ConversationsProvider";
import { FriendshipsProvider } from "../../providers/FriendshipsProvider";
import { ThemeProvider } from "../../providers/ThemeProvider";

const events = vi.hoisted(() => [] as string[]);
vi.mock("../../lib/keys/keySync", () => ({
  startKeySync: (userId: string, deviceId: string) => {
    events.push(`start ${userId} ${deviceId}`);
    return () => events.push(`stop ${userId} ${deviceId}`);
  },
}));
vi.mock("../../lib/system/osNotify", () => ({
  ensureNotificationPermission: async () => {
    events.push("permission");
    return false;
  },
}));

vi.mock("../call/CallOverlays", () => ({ CallOverlays: () => null }));

import { AppShell } from "./AppShell";

beforeAll(async () => {
  await initI18n("en");
});

function shell(deviceId: string | null) {
  const auth = {
    session: { user: { id: "u1" } },
    profile: null,
    device: deviceId ? { id: deviceId } : null,
    signOut: async () => undefined,
  } as unknown as AuthContextValue;
  return (
    <MemoryRouter>
      <ThemeProvider>
        <AuthContext.Provider value={auth}>
          <FriendshipsProvider>
            <ConversationsProvider>
              <AppShell />
            </ConversationsProvider>
          </FriendshipsProvider>
        </AuthContext.Provider>
      </ThemeProvider>
    </MemoryRouter>
  );
}

describe("the signed-in frame", () => {
  it("asks for notifications once and keeps key sync to the current device", () => {
    const view = render(shell("d1"));
    view.rerender(shell("d2"));
    view.rerender(shell(null));
    view.rerender(shell("d3"));
    view.unmount();
    expect(events).toEqual([
      "permission",
      "start u1 d1",
      "stop u1 d1",
      "start u1 d2",
      "stop u1 d2",
      "start u1 d3",
      "stop u1 d3",
    ]);
  });
});
