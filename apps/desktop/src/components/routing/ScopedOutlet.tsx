import { Outlet } from "react-router-dom";
import { testHooksEnabled } from "../../lib/backend/config";
import { ErrorBoundary } from "../ErrorBoundary";
import { PageSuspense } from "./PageSuspense";

const faultStorageKey = "quorvin.test.render_fault";

/** Test builds only: throws while the session store names this scope, so the browser tests see the boundary work. */
function RenderFault({ scope }: { scope: string }) {
  if (window.sessionStorage.getItem(faultStorageKey) === scope) throw new Error(`render fault in ${scope}`);
  return null;
}

/** A route group's outlet inside the group's own error boundary; a chunk that fails to load throws into it too. */
export function ScopedOutlet({ scope }: { scope: string }) {
  return (
    <ErrorBoundary scope={scope}>
      {testHooksEnabled ? <RenderFault scope={scope} /> : null}
      <PageSuspense>
        <Outlet />
      </PageSuspense>
    </ErrorBoundary>
  );
}
