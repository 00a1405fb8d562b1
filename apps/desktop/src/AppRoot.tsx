import { BrowserRouter } from "react-router-dom";
import { AppRoutes } from "./AppRoutes";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { ErrorToasts } from "./components/ErrorToasts";
import { ServiceWorkerNavigation } from "./components/routing/ServiceWorkerNavigation";
import { StaleChunksBanner } from "./components/StaleChunksBanner";
import { UpdateBanner } from "./components/UpdateBanner";
import { AuthProvider } from "./providers/AuthProvider";
import { ThemeProvider } from "./providers/ThemeProvider";

/**
 * The providers of every page, outermost first, sit outside the router: they never navigate; pages
 * do. Those of the signed-in pages come with them (SignedInProviders).
 */
export function AppRoot() {
  return (
    <ErrorBoundary scope="root">
      <ThemeProvider>
        <AuthProvider>
          <BrowserRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
            <AppRoutes />
            <UpdateBanner />
            <ServiceWorkerNavigation />
            <ErrorToasts />
            <StaleChunksBanner />
          </BrowserRouter>
        </AuthProvider>
      </ThemeProvider>
    </ErrorBoundary>
  );
}
