import { Outlet } from "react-router-dom";
import { CallOverlays } from "./call/CallOverlays";

// The signed-in frame. The navigation rail arrives with the device set-up; until then the page alone.

export function AppShell() {
  return (
    <div className="flex h-full min-h-screen bg-surface">
      <main className="min-w-0 flex-1">
        <Outlet />
      </main>
      <CallOverlays />
    </div>
  );
}
