import { Outlet } from "react-router-dom";

// The conversation list arrives with the chats; until then the routed child alone.

export function ChatsLayout() {
  return <Outlet />;
}
