import { Outlet } from "react-router-dom";
import { PageSuspense } from "../components/routing/PageSuspense";
import { CallProvider } from "./CallProvider";
import { ConversationsProvider } from "./ConversationsProvider";
import { FriendshipsProvider } from "./FriendshipsProvider";

/**
 * The providers of the signed-in pages, outermost first. They load with the first signed-in page
 * (the sign-in page paints without them) and stay mounted while the session's pages change.
 */
export function SignedInProviders() {
  return (
    <FriendshipsProvider>
      <ConversationsProvider>
        <CallProvider>
          <PageSuspense>
            <Outlet />
          </PageSuspense>
        </CallProvider>
      </ConversationsProvider>
    </FriendshipsProvider>
  );
}
