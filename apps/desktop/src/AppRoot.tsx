import { BrowserRouter } from "react-router-dom";
import { AppRoutes } from "./AppRoutes";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { ErrorToasts } from "./components/ErrorToasts";
import { ServiceWorkerNavigation } from "./components/routing/ServiceWorkerNavigation";
import { UpdateBanner } from "./components/UpdateBanner";
import { AuthProvider } from "./providers/AuthProvider";
import { CallProvider } from "./providers/CallProvider";
import { ConversationsProvider } from "./providers/ConversationsProvider";
import { FriendshipsProvider } from "./providers/FriendshipsProvider";
import { ThemeProvider } from "./providers/ThemeProvider";

/** The providers, outermost first, sit outside the router: they never navigate; pages do. */
export function AppRoot() {
  return (
    <ErrorBoundary scope="root">
      <ThemeProvider>
        <AuthProvider>
          <FriendshipsProvider>
            <ConversationsProvider>
              <CallProvider>
                <BrowserRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
                  <AppRoutes />
                  <UpdateBanner />
                  <ServiceWorkerNavigation />
                  <ErrorToasts />
                </BrowserRouter>
              </CallProvider>
            </ConversationsProvider>
          </FriendshipsProvider>
        </AuthProvider>
      </ThemeProvider>
    </ErrorBoundary>
  );
}
