// Test builds only: the signed-in page's providers and the conversation page, without the route
// guards of device set-up, so the browser tests can call between real pages before a device exists.
// window.callHarness lets a test sign in, open a conversation and read what the call shows.
import "../styles/index.css";
import type { Room } from "livekit-client";
import { useEffect } from "react";
import { createRoot } from "react-dom/client";
import { MemoryRouter, Route, Routes, useNavigate } from "react-router-dom";
import { CallOverlays } from "../components/call/CallOverlays";
import { setCallEventWriter, setConversationKeySource } from "../lib/call/conversationAccess";
import { updateE2eeSettings, updatePttSettings } from "../lib/call/settings/stores";
import { initI18n } from "../lib/i18n";
import { supabaseClient } from "../lib/supabaseClient";
import { ConversationPage } from "../pages/chats/ConversationPage";
import { AuthProvider } from "../providers/AuthProvider";
import { CallProvider, useCall, type CallContextValue } from "../providers/CallProvider";
import { ConversationsProvider } from "../providers/ConversationsProvider";
import { FriendshipsProvider } from "../providers/FriendshipsProvider";

interface Harness {
  signIn(accessToken: string, refreshToken: string): Promise<void>;
  open(path: string): void;
  call(): CallContextValue | null;
  room(): Room | null;
  events: string[];
  /** Gives every page the same conversation key, as members that hold it. */
  useConversationKey(hexKey: string | null): void;
  setE2ee(enabled: boolean): void;
  setPtt(enabled: boolean, key: string): void;
}

declare global {
  interface Window {
    callHarness: Harness;
  }
}

let latest: CallContextValue | null = null;
let navigateTo: ((path: string) => void) | null = null;

const harness: Harness = {
  async signIn(accessToken, refreshToken) {
    const { error } = await supabaseClient.auth.setSession({
      access_token: accessToken,
      refresh_token: refreshToken,
    });
    if (error) throw error;
  },
  open: (path) => navigateTo?.(path),
  call: () => latest,
  room: () => latest?.room ?? null,
  events: [],
  useConversationKey(hexKey) {
    if (!hexKey) {
      setConversationKeySource(null);
      return;
    }
    const key = new Uint8Array(hexKey.match(/../g)!.map((h) => parseInt(h, 16)));
    setConversationKeySource(async () => ({ keyVersion: 1, key }));
  },
  setE2ee: (enabled) => void updateE2eeSettings({ enabled }),
  setPtt: (enabled, key) => void updatePttSettings({ enabled, key, keyLabel: key }),
};
window.callHarness = harness;
setCallEventWriter(async (conversationId, text) => {
  harness.events.push(`${conversationId} ${text}`);
});

function Probe() {
  latest = useCall();
  const navigate = useNavigate();
  useEffect(() => {
    navigateTo = (path) => navigate(path);
  }, [navigate]);
  return null;
}

await initI18n("en", () => undefined);
createRoot(document.getElementById("root")!).render(
  <AuthProvider>
    <FriendshipsProvider>
      <ConversationsProvider>
        <CallProvider>
          <MemoryRouter initialEntries={["/chats"]}>
            <Probe />
            <Routes>
              <Route path="/chats/:id" element={<ConversationPage />} />
              <Route path="*" element={<div data-testid="no-conversation" />} />
            </Routes>
            <CallOverlays />
          </MemoryRouter>
        </CallProvider>
      </ConversationsProvider>
    </FriendshipsProvider>
  </AuthProvider>,
);
