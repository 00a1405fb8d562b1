import { Outlet } from "react-router-dom";
import { CallProvider } from "../../providers/CallProvider";
import { ConversationsProvider } from "../../providers/ConversationsProvider";
import { FriendshipsProvider } from "../../providers/FriendshipsProvider";
import { PageSuspense } from "./PageSuspense";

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
