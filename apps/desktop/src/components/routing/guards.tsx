import { Navigate, Outlet } from "react-router-dom";
import { useAuth } from "../../providers/AuthProvider";
import { GuardSpinner } from "./GuardSpinner";

export function RequireSession() {
  const { ready, session } = useAuth();
  if (!ready) return <GuardSpinner />;
  if (!session) return <Navigate to="/auth" replace />;
  return <Outlet />;
}

export function RequireDevice() {
  const { deviceLookupDone, device } = useAuth();
  if (!deviceLookupDone) return <GuardSpinner />;
  if (!device) return <Navigate to="/device" replace />;
  return <Outlet />;
}

/** Shapes the interface only; the backend refuses administrator reads and writes to others. */
export function RequireAdmin() {
  const { profile } = useAuth();
  if (!profile) return <GuardSpinner />;
  if (!profile.isAdmin) return <Navigate to="/chats" replace />;
  return <Outlet />;
}
