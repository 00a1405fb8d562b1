// The emoji fonts' faces come with the signed-in pages; the sign-in page shows no emoji.
import "../../styles/emoji.css";
import { useEffect } from "react";
import { Outlet } from "react-router-dom";
import { useCallMessaging } from "../../hooks/useCallMessaging";
import { startKeySync } from "../../lib/keys/keySync";
import { ensureNotificationPermission } from "../../lib/system/osNotify";
import { useAuth } from "../../providers/AuthProvider";
import { useTheme } from "../../providers/ThemeProvider";
import { BackupPrompt } from "../backup/BackupPrompt";
import { CallOverlays } from "../call/CallOverlays";
import { DeviceApprovalPrompt, PendingApprovalBanner } from "../devices/DeviceApproval";
import { ConnectionBanner } from "./ConnectionBanner";
import { NavRail } from "./NavRail";

/**
 * The frame of every signed-in page: the rail, the routed page and the overlays that live on
 * every page. While it is mounted this device's conversation keys are kept repaired.
 */
export function AppShell() {
  const { session, device } = useAuth();
  const { theme } = useTheme();
  const userId = session?.user.id ?? null;
  const deviceId = device?.id ?? null;

  useEffect(() => {
    void ensureNotificationPermission();
  }, []);

  useEffect(() => {
    if (!userId || !deviceId) return;
    return startKeySync(userId, deviceId);
  }, [userId, deviceId]);
  useCallMessaging(userId, deviceId);

  return (
    <div className="relative h-screen w-full overflow-hidden bg-surface dark:bg-[#1e1f22]">
      {theme === "dark" ? (
        <div aria-hidden="true" className="pointer-events-none absolute inset-0">
          <div className="bg-grid absolute inset-0 opacity-[0.08]" />
          <div className="absolute inset-0 bg-gradient-to-b from-[rgba(30,31,34,0.94)] to-[rgba(17,18,20,0.98)]" />
        </div>
      ) : null}
      <div className="relative flex h-full">
        <NavRail />
        {/* The backup offer takes its own room below the page, so it never covers the composer. */}
        <main className="flex h-screen min-w-0 flex-1 flex-col">
          <div className="min-h-0 flex-1 overflow-y-auto">
            <Outlet />
          </div>
          <BackupPrompt />
        </main>
      </div>
      <ConnectionBanner />
      <CallOverlays />
      <DeviceApprovalPrompt />
      <PendingApprovalBanner />
    </div>
  );
}
