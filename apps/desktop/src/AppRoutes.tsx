import { Navigate, Route, Routes } from "react-router-dom";
import { RequireAdmin, RequireDevice, RequireSession } from "./components/routing/guards";
import { lazyPage } from "./components/routing/lazyPage";
import { ScopedOutlet } from "./components/routing/ScopedOutlet";
import { loadSignedInTexts } from "./lib/i18n";
import { AuthPage } from "./pages/auth/AuthPage";

// Only the sign-in page is in the start bundle; everything behind a session loads when first shown.
const SignedInProviders = lazyPage(async () => {
  const [mod] = await Promise.all([import("./components/routing/SignedInProviders"), loadSignedInTexts()]);
  return mod;
}, "SignedInProviders");
const AppShell = lazyPage(() => import("./components/shell/AppShell"), "AppShell");
const ChatsLayout = lazyPage(() => import("./pages/chats/ChatsLayout"), "ChatsLayout");
const SelectConversationPrompt = lazyPage(
  () => import("./pages/chats/SelectConversationPrompt"),
  "SelectConversationPrompt",
);
const ConversationPage = lazyPage(() => import("./pages/chats/ConversationPage"), "ConversationPage");
const AuthCallbackPage = lazyPage(() => import("./pages/auth/AuthCallbackPage"), "AuthCallbackPage");
const DevicePage = lazyPage(() => import("./pages/device/DevicePage"), "DevicePage");
const FriendsPage = lazyPage(() => import("./pages/friends/FriendsPage"), "FriendsPage");
const SettingsPage = lazyPage(() => import("./pages/settings/SettingsPage"), "SettingsPage");
const AdminPage = lazyPage(() => import("./pages/admin/AdminPage"), "AdminPage");

export function AppRoutes() {
  return (
    <Routes>
      <Route element={<ScopedOutlet scope="auth" />}>
        <Route path="/auth" element={<AuthPage />} />
        <Route path="/auth/callback" element={<AuthCallbackPage />} />
      </Route>
      <Route path="/" element={<RequireSession />}>
        <Route element={<ScopedOutlet scope="session" />}>
          <Route element={<SignedInProviders />}>
            <Route element={<ScopedOutlet scope="device" />}>
              <Route path="device" element={<DevicePage />} />
            </Route>
            <Route element={<RequireDevice />}>
              <Route element={<AppShell />}>
                <Route index element={<Navigate to="/chats" replace />} />
                <Route element={<ScopedOutlet scope="chats" />}>
                  <Route path="chats" element={<ChatsLayout />}>
                    <Route index element={<SelectConversationPrompt />} />
                    <Route element={<ScopedOutlet scope="conversation" />}>
                      <Route path=":id" element={<ConversationPage />} />
                    </Route>
                  </Route>
                </Route>
                <Route element={<ScopedOutlet scope="friends" />}>
                  <Route path="friends" element={<FriendsPage />} />
                </Route>
                <Route element={<ScopedOutlet scope="settings" />}>
                  <Route path="settings" element={<SettingsPage />} />
                </Route>
                <Route element={<RequireAdmin />}>
                  <Route element={<ScopedOutlet scope="admin" />}>
                    <Route path="admin" element={<AdminPage />} />
                  </Route>
                </Route>
              </Route>
            </Route>
          </Route>
        </Route>
      </Route>
      <Route path="*" element={<Navigate to="/chats" replace />} />
    </Routes>
  );
}
